// zelk-similar's reports: a table for people, JSON for scripts, one static HTML page.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "similar/compare.h"
#include "similar/submission.h"

namespace zelk::similar {

// What the reports speak of: the submissions compared (the pairs' indexes are theirs), those left
// out with their Problem, and the threshold that the pairs reached.
struct Findings {
  const std::vector<Submission>* Compared = nullptr;
  const std::vector<Submission>* LeftOut = nullptr;
  const std::vector<Pair>* Pairs = nullptr;
  double Threshold = 0;
};

// Where a report goes, a piece at a time: a class can make more pairs than is worth holding as
// one text.
using Sink = std::function<void(std::string_view)>;

// A pair a line ("0.962  a.zasm  b.zasm"), each match under it as the lines of both.
void TextReport(const Findings& findings, const Sink& out);

// {"pairs": [{"a", "b", "similarity", "matches": [{"a": {"first", "last"}, "b": {...}}]}]},
// a pair a line.
void JsonReport(const Findings& findings, const Sink& out);

// One page with no scripts and nothing fetched: the pairs in a table, then each pair's matches
// side by side, the submissions' lines escaped.
void HtmlReport(const Findings& findings, const Sink& out);

// Text made safe inside an HTML element or a quoted attribute.
std::string EscapeHtml(std::string_view text);

}  // namespace zelk::similar

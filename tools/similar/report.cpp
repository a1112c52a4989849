// Writing the findings as a table, as JSON and as an HTML page.
#include "similar/report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace zelk::similar {
namespace {

using Json = nlohmann::ordered_json;

// Rounds to three decimals for reading, so 0.9996 shows as "1.000". JsonReport writes the number
// itself instead.
std::string Score(double similarity) {
  char text[16];
  std::snprintf(text, sizeof text, "%.3f", similarity);
  return text;
}

std::string Lines(const LineRange& range) {
  if (range.First == 0) return "no line";
  if (range.First == range.Last) return "line " + std::to_string(range.First);
  return "lines " + std::to_string(range.First) + "-" + std::to_string(range.Last);
}

// The pointers in Findings default to null and are followed without a check, so the caller must
// set them, and keep what they point to alive, until the report returns.
const Submission& A(const Findings& f, const Pair& p) { return (*f.Compared)[p.A]; }
const Submission& B(const Findings& f, const Pair& p) { return (*f.Compared)[p.B]; }

Json RangeJson(const LineRange& range) {
  return Json{{"first", range.First}, {"last", range.Last}};
}

// The lines of a range, each after its number, escaped.
std::string ShownLines(const Submission& submission, const LineRange& range) {
  std::string shown;
  if (range.First == 0) return shown;
  for (int line = range.First; line <= range.Last; ++line) {
    // Lines count from 1 and Text from 0. A number past the end of Text still gets its row, with
    // nothing after the number.
    const auto at = static_cast<std::size_t>(line - 1);
    const std::string text = at < submission.Text.size() ? submission.Text[at] : std::string();
    // Sixteen bytes hold any 32-bit int: at most 11 characters, two spaces and the closing null.
    char number[16];
    std::snprintf(number, sizeof number, "%5d  ", line);
    shown += number + EscapeHtml(text) + "\n";
  }
  return shown;
}

// The flex rules set the two sides of a match in equal columns. With min-width:0 a column can be
// narrower than its longest line, which then scrolls inside its own pre.
constexpr std::string_view kStyle =
    "body{font-family:sans-serif;margin:2em;color:#222}"
    "table{border-collapse:collapse}td,th{border:1px solid #bbb;padding:.2em .6em;text-align:left}"
    ".match{display:flex;gap:1em;margin:.5em 0}.match>div{flex:1;min-width:0}"
    "pre{background:#f4f4f4;padding:.5em;overflow-x:auto;margin:.2em 0}"
    "h3{font-size:1em;margin:.2em 0}";

}  // namespace

// Each input character is replaced once and the output is not read again, so the "&" of an entity
// just written is not escaped a second time: "a<b" gives "a&lt;b". Bytes of UTF-8 beyond ASCII
// match no case and pass through unchanged.
std::string EscapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

void TextReport(const Findings& findings, const Sink& out) {
  const std::vector<Pair>& pairs = *findings.Pairs;
  // With no pairs the report is one sentence with the count and the threshold, rather than empty
  // output.
  if (pairs.empty()) {
    out("no pair of the " + std::to_string(findings.Compared->size()) +
        " submissions compared reaches " + Score(findings.Threshold) + "\n");
    return;
  }
  for (const Pair& pair : pairs) {
    const std::string& a = A(findings, pair).Name;
    const std::string& b = B(findings, pair).Name;
    std::string text = Score(pair.Similarity) + "  " + a + "  " + b + "\n";
    for (const Match& match : pair.Matches) {
      text += "       " + a + " " + Lines(match.A) + " ~ " + b + " " + Lines(match.B) + "\n";
    }
    // A pair and its matches go out as one piece, so no more than one pair's text is held at a
    // time.
    out(text);
  }
}

void JsonReport(const Findings& findings, const Sink& out) {
  // The outer object and array are written by hand so that each pair can be serialised and passed
  // on alone, without building the whole document.
  out("{\"pairs\": [");
  bool first = true;
  for (const Pair& pair : *findings.Pairs) {
    Json matches = Json::array();
    for (const Match& match : pair.Matches) {
      matches.push_back(Json{{"a", RangeJson(match.A)}, {"b", RangeJson(match.B)}});
    }
    const Json one{{"a", A(findings, pair).Name},
                   {"b", B(findings, pair).Name},
                   {"similarity", pair.Similarity},
                   {"matches", std::move(matches)}};
    // The separator comes before a pair, not after it, since JSON allows no comma after the last
    // one.
    out(first ? "\n  " : ",\n  ");
    // An indent of -1 keeps the pair on one line. A name may hold bytes that are not UTF-8, on
    // which dump would throw by default; the replace handler writes U+FFFD for them.
    out(one.dump(-1, ' ', false, Json::error_handler_t::replace));
    first = false;
  }
  // With no pairs the pieces join to {"pairs": []}.
  out(first ? "]}\n" : "\n]}\n");
}

void HtmlReport(const Findings& findings, const Sink& out) {
  const std::vector<Pair>& pairs = *findings.Pairs;
  out("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Similar submissions</title>\n<style>" +
      std::string(kStyle) + "</style>\n</head>\n<body>\n<h1>Similar submissions</h1>\n");
  out("<p>" + std::to_string(findings.Compared->size()) + " submissions compared; " +
      std::to_string(pairs.size()) + (pairs.size() == 1 ? " pair reaches " : " pairs reach ") +
      Score(findings.Threshold) + ".</p>\n");
  if (!findings.LeftOut->empty()) {
    out("<h2>Left out</h2>\n<ul>\n");
    for (const Submission& s : *findings.LeftOut) {
      // A Problem quotes file names and assembler messages, so it is escaped like any other text
      // from a submission.
      out("<li>" + EscapeHtml(s.Problem.value_or("")) + "</li>\n");
    }
    out("</ul>\n");
  }
  if (!pairs.empty()) {
    out("<table>\n<tr><th>Similarity</th><th>Submission</th><th>Submission</th></tr>\n");
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      // The link's number, index plus 1, must match the section id built in the loop below.
      out("<tr><td><a href=\"#pair-" + std::to_string(i + 1) + "\">" + Score(pairs[i].Similarity) +
          "</a></td><td>" + EscapeHtml(A(findings, pairs[i]).Name) + "</td><td>" +
          EscapeHtml(B(findings, pairs[i]).Name) + "</td></tr>\n");
    }
    out("</table>\n");
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const Pair& pair = pairs[i];
    const Submission& a = A(findings, pair);
    const Submission& b = B(findings, pair);
    std::string section = "<section id=\"pair-" + std::to_string(i + 1) + "\">\n<h2>" +
                          EscapeHtml(a.Name) + " and " + EscapeHtml(b.Name) + ": " +
                          Score(pair.Similarity) + "</h2>\n";
    // ShownLines has already escaped its text, so it is inserted as it is; escaping it again would
    // show the entities themselves. The names are escaped here.
    for (const Match& match : pair.Matches) {
      section += "<div class=\"match\">\n<div><h3>" + EscapeHtml(a.Name) + ", " + Lines(match.A) +
                 "</h3><pre>" + ShownLines(a, match.A) + "</pre></div>\n<div><h3>" +
                 EscapeHtml(b.Name) + ", " + Lines(match.B) + "</h3><pre>" +
                 ShownLines(b, match.B) + "</pre></div>\n</div>\n";
    }
    out(section + "</section>\n");
  }
  out("</body>\n</html>\n");
}

}  // namespace zelk::similar

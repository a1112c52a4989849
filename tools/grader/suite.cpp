// Reading a suite with toml++: every key is known and of its type, or the suite is refused with
// the file, line and key of the first thing wrong.
#include "grader/suite.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>

#include "assembler/source_files.h"
#include "grader/match_output.h"
#include "platform/file.h"
#include "platform/text.h"

namespace zelk::grader {
namespace {

// Cell values and exit codes may be written signed or unsigned, so the accepted range is
// -2147483648 to 4294967295. CellValue and ReadCase then cast to 32 bits, where -1 and 4294967295
// are the same value.
constexpr std::int64_t kLowestValue = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kHighestValue = std::numeric_limits<std::uint32_t>::max();

// Thrown while reading, caught once in ReadSuite.
struct Refusal {
  // The whole message with file, line and key already in it, as Refuse builds it; ReadSuiteFile
  // passes it on unchanged.
  std::string Text;
};

// The article is part of the name, since callers append it straight after "not ". The default
// covers TOML's date and time types.
std::string TypeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a float";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    default:
      return "a date or time";
  }
}

// The shift rounds down to whole MiB, so the MiB figure is exact only for a limit that is a
// multiple of 1048576.
std::string Bytes(std::uint64_t most) {
  return std::to_string(most) + " bytes (" + std::to_string(most >> 20) + " MiB)";
}

// A regular file of at most `most` bytes, whole (assembler::ReadBoundedFile), or why not.
bool ReadWhole(const std::filesystem::path& path, std::uint64_t most, std::string& text,
               std::string& reason) {
  using Outcome = assembler::BoundedRead::Outcome;
  // With an error code given, is_directory does not throw. A path it cannot query counts as no
  // directory, and the read below then gives the reason.
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    reason = "is a directory";
    return false;
  }
  assembler::BoundedRead read = assembler::ReadBoundedFile(path.string(), most);
  switch (read.What) {
    // `text` is set only here. On every other path it keeps what it held, and `reason` is set
    // instead.
    case Outcome::Read:
      text = std::move(read.Text);
      return true;
    case Outcome::OpenFailed:
    case Outcome::ReadFailed:
      reason = assembler::IOFailure(read.Code);
      break;
    case Outcome::NotRegular:
      reason = "not a regular file";
      break;
    case Outcome::TooLarge:
      reason = "larger than " + Bytes(most);
      break;
  }
  return false;
}

// Whether the backslash at `at` in a multi-line basic string escapes a character that is not
// ASCII, or ends its line and the blanks and line breaks after it end at one: the parser tests
// such a character for white space there, which is undefined behaviour.
bool EscapesNonAscii(std::string_view text, std::size_t at) {
  // A character directly after the backslash stops the loop at once, so both cases share one test.
  // For a backslash, a line end, two blanks and then a two-byte letter, `next` stops at the
  // letter's first byte, which is at least 0x80. Text that ends first gives false.
  std::size_t next = at + 1;
  while (next < text.size() &&
         std::string_view(" \t\r\n").find(text[next]) != std::string_view::npos) {
    ++next;
  }
  return next < text.size() && static_cast<unsigned char>(text[next]) >= 0x80;
}

// What is wrong with the text before the parser sees it, at its line: a key or table header of
// more than kMostKeyParts dotted parts (the parser recurses once a part), or a byte that is not
// ASCII outside a string value and a comment (in a key, a table header or a bare value, where
// no suite has one: the parser's test of such a character for white space is undefined
// behaviour). A cheap pass over the text: it follows strings, comments and the nesting of values
// only so far as to tell a key from a value.
std::optional<std::pair<std::size_t, std::string>> RefusedBeforeParsing(std::string_view text) {
  const std::string tooDeep =
      "a key or table header of more than " + std::to_string(kMostKeyParts) + " dotted parts";
  const std::string notAscii =
      "a key, a table header or a value outside a string holds a character that is not ASCII";
  const std::string escapesNonAscii =
      "a backslash in a multi-line string is followed by a character that is not ASCII (after "
      "it, a line break and blanks are skipped up to the first ASCII character)";
  // skipString returns nothing, so it reports through these two flags, and the main loop tests
  // them right after each call.
  bool nonAscii = false;
  bool escapedNonAscii = false;
  bool bare = false;  // within a bare value
  std::size_t line = 1;
  // Starts at 1 because dots separate parts: `a.b.c` has two dots and three parts.
  std::size_t parts = 1;
  // True at the start of a line outside any value and after a `{` or a comma in an inline table;
  // false from the `=` on.
  bool inKey = true;   // where a key or a table header may be
  std::string nested;  // the arrays and inline tables open: '[' and '{'
  // Leaves `i` on the string's last quote, so that the main loop's increment steps past it. A
  // single-line string that meets a line end stops on that line end, which is counted here because
  // the main loop will not see it again.
  const auto skipString = [&](std::size_t& i, bool key) {
    const char quote = text[i];
    const bool multiLine = text.substr(i, 3) == std::string(3, quote);
    const std::string end = multiLine ? std::string(3, quote) : std::string(1, quote);
    for (i += end.size(); i < text.size(); ++i) {
      if (text[i] == '\n') {
        ++line;
        if (!multiLine) return;
      } else if (text[i] == '\\' && quote == '"') {
        // Only basic strings reach this, since a backslash in a '...' string is an ordinary
        // character.
        if (multiLine && EscapesNonAscii(text, i)) {
          escapedNonAscii = true;
          return;
        }
        // The increment below jumps over the escaped character, so a line end there has to be
        // counted now or every later line number would be one short.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++line;
        // Skipping the escaped character keeps \" from closing the string and the second backslash
        // of a pair from escaping what follows.
        ++i;
      } else if (text.substr(i, end.size()) == end) {
        // Up to two quotes more before a closing triple are the string's own.
        std::size_t run = end.size();
        while (multiLine && run < 5 && i + run < text.size() && text[i + run] == quote) ++run;
        // With five quotes in a row `run` grows from 3 to 5 and `i` moves 4 on, to the last of
        // them. For a one-quote string `run` is 1 and `i` stays.
        i += run - 1;
        return;
      } else if (key && static_cast<unsigned char>(text[i]) >= 0x80) {
        // Only a quoted key is refused for this; a string value may hold any UTF-8 text.
        nonAscii = true;
        return;
      }
    }
  };
  // A byte order mark may open the text.
  for (std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0; i < text.size(); ++i) {
    const char c = text[i];
    // A bare value (a number, a date, true) runs to white space or a delimiter, quotes and all,
    // as the parser scans it.
    if (bare) {
      if (std::string_view(" \t\r\n,]}#").find(c) == std::string_view::npos) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::pair{line, notAscii};
        continue;
      }
      // The delimiter that ended the value is not consumed: it falls through to the tests below,
      // so that in `[1, 2]` the bracket after 2 still closes the array.
      bare = false;
    }
    if (c == '\n') {
      ++line;
      // A line end brings back a key only outside all brackets; in an array spread over several
      // lines the next line still holds values.
      if (nested.empty()) {
        inKey = true;
        parts = 1;
      }
    } else if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else if (c == '"' || c == '\'') {
      skipString(i, inKey);
      if (nonAscii) return std::pair{line, notAscii};
      if (escapedNonAscii) return std::pair{line, escapesNonAscii};
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      return std::pair{line, notAscii};
    } else if (inKey) {
      // Table headers are counted here too: a `[` met in key position opens a header and is not
      // pushed on `nested`. The count passes the limit at the first dot too many, before the
      // parser could recurse that far.
      if (c == '.' && ++parts > kMostKeyParts) return std::pair{line, tooDeep};
      if (c == '=') {
        inKey = false;
        parts = 1;
      } else if (c == ']') {
        // The header has ended, so its parts must not add to those of a key that follows.
        parts = 1;
      } else if (c == '}' && !nested.empty()) {
        // Reached for a `}` where a key could stand, as in the empty table `{}`. After `{a = 1}` a
        // value has just been read, and the branch further down closes it.
        nested.pop_back();
        inKey = false;
      }
    } else if (c == '[' || c == '{') {
      nested.push_back(c);
      // An inline table starts with a key, an array with a value.
      inKey = c == '{';
    } else if ((c == ']' || c == '}') && !nested.empty()) {
      // What has closed was itself a value, so `inKey` stays false until a line end outside all
      // brackets or a comma in an enclosing inline table.
      nested.pop_back();
    } else if (c == ',' && !nested.empty() && nested.back() == '{') {
      // A comma in an array is followed by another value, so only one directly inside an inline
      // table brings back a key.
      inKey = true;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != ',') {
      // The first character of a bare value needs no check of its own, since one that is not ASCII
      // was refused above.
      bare = true;
    }
  }
  return std::nullopt;
}

// The deepest nesting of groups in a regex: parentheses not escaped and not in a class.
std::size_t GroupDepth(std::string_view pattern) {
  // For `(a(b))(c)` the depth goes 1, 2, 1, 0, 1, 0 and the result is 2.
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inClass = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      // Steps over the escaped character both inside and outside a class, so `\(` opens no group
      // and `\]` does not end a class.
      ++i;
    } else if (inClass) {
      inClass = c != ']';
    } else if (c == '[') {
      inClass = true;
    } else if (c == '(') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ')' && depth > 0) {
      // The test for a depth above 0 keeps a stray `)` from wrapping the unsigned count; whether
      // the pattern is valid at all is left to CompilePatterns.
      --depth;
    }
  }
  return deepest;
}

// Turns the parsed tables into a Suite. Its methods return a value only when it is acceptable;
// anything else leaves through Refuse as an exception, so callers need no error checks. `path` and
// `key` arguments are names for messages, such as `case[2].limits.steps`.
class Reader {
 public:
  Reader(std::string file, std::filesystem::path folder)
      : file_(std::move(file)), folder_(std::move(folder)) {}

  // Gives for example `suite.toml:12: case[2].exit: must be ...`. A region whose line is 0 has no
  // position, and the line number is then left out. Since it never returns, String and Table can
  // end on a call to it.
  [[noreturn]] void Refuse(const toml::source_region& where, const std::string& key,
                           const std::string& message) const {
    std::string text = file_;
    if (where.begin.line > 0) text += ":" + std::to_string(where.begin.line);
    throw Refusal{text + ": " + (key.empty() ? "" : key + ": ") + message};
  }

  // Every key of the table is one of `known`.
  void OnlyKnown(const toml::table& table, const std::string& path,
                 std::initializer_list<std::string_view> known) const {
    for (const auto& [key, node] : table) {
      // With several unknown keys in a table, the one reported is the first in the table's
      // iteration order.
      if (std::find(known.begin(), known.end(), key.str()) == known.end()) {
        Refuse(key.source(), Join(path, std::string(key.str())), "unknown key");
      }
    }
  }

  // Keys of the root table have an empty path and so stand without a leading dot.
  static std::string Join(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
  }

  std::string String(const toml::node& node, const std::string& key) const {
    if (const auto* value = node.as_string()) return value->get();
    Refuse(node.source(), key, "must be a string, not " + TypeName(node));
  }

  // Both bounds are inclusive. A float is refused even when it is whole, such as 1.0.
  std::int64_t Integer(const toml::node& node, const std::string& key, std::int64_t lowest,
                       std::int64_t highest) const {
    const auto* value = node.as_integer();
    const std::string range =
        "an integer from " + std::to_string(lowest) + " to " + std::to_string(highest);
    if (value == nullptr)
      Refuse(node.source(), key, "must be " + range + ", not " + TypeName(node));
    if (value->get() < lowest || value->get() > highest) {
      Refuse(node.source(), key, "must be " + range + ", not " + std::to_string(value->get()));
    }
    return value->get();
  }

  // The reference points into the parsed document, so it is good only while the root table in
  // ReadSuiteFile lives.
  const toml::table& Table(const toml::node& node, const std::string& key) const {
    if (const auto* table = node.as_table()) return *table;
    Refuse(node.source(), key, "must be a table, not " + TypeName(node));
  }

  // The text of `key` or of the file `key_file` names, relative to the suite; none without
  // either.
  std::optional<std::string> TextOrFile(const toml::table& table, const std::string& path,
                                        std::string_view key, std::string_view fileKey,
                                        const toml::node** given,
                                        std::vector<std::string>& filesRead) const {
    const toml::node* text = table.get(key);
    const toml::node* file = table.get(fileKey);
    *given = text != nullptr ? text : file;
    // `*given` is set before this, so the caller learns which key the text came from and can point
    // later refusals at it.
    if (text != nullptr && file != nullptr) {
      Refuse(file->source(), Join(path, std::string(fileKey)),
             "give " + std::string(key) + " or " + std::string(fileKey) + ", not both");
    }
    if (text != nullptr) return String(*text, Join(path, std::string(key)));
    if (file == nullptr) return std::nullopt;
    const std::string fileName = String(*file, Join(path, std::string(fileKey)));
    std::string content;
    std::string reason;
    // An absolute name replaces the folder altogether, as the path operator defines it.
    const std::filesystem::path opened = folder_ / std::filesystem::path(fileName);
    // Lists the joined path that is opened, not the name as the suite gives it. A case's input and
    // output files go to the same list, input first.
    filesRead.push_back(opened.string());
    if (!ReadWhole(opened, kMostCaseFileBytes, content, reason)) {
      Refuse(file->source(), Join(path, std::string(fileKey)),
             "cannot read '" + fileName + "': " + reason);
    }
    return content;
  }

  // `limits` comes in by value as the defaults, and a key that is absent keeps its default. If the
  // suite sets steps to 1000 and a case sets only output to 50, the case gets steps 1000, output
  // 50 and the suite's stack.
  runner::Limits ReadLimits(const toml::node& node, const std::string& path,
                            runner::Limits limits) const {
    const toml::table& table = Table(node, path);
    OnlyKnown(table, path, {"steps", "output", "stack"});
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    if (const toml::node* steps = table.get("steps")) {
      limits.Steps = Integer(*steps, Join(path, "steps"), 0, kMost);
    }
    if (const toml::node* output = table.get("output")) {
      limits.Output = Integer(*output, Join(path, "output"), 0, kMost);
    }
    if (const toml::node* stack = table.get("stack")) {
      limits.Stack = Integer(*stack, Join(path, "stack"), 0, kMost);
    }
    return limits;
  }

  // Gives the checks in ascending order of their first cell, with no cell in two of them and
  // exactly one value for each cell of a range.
  std::vector<CellCheck> ReadCells(const toml::node& node, const std::string& path) const {
    std::vector<CellCheck> cells;
    std::vector<toml::source_region> where;
    for (const auto& [key, value] : Table(node, path)) {
      const std::string name = Join(path, "\"" + std::string(key.str()) + "\"");
      const auto range = ParseCellKey(key.str());
      if (!range) {
        Refuse(key.source(), name,
               "a cell is an index from 0 to 65535 or a range \"FIRST..LAST\" of them");
      }
      CellCheck check{range->first, range->second, {}};
      // A single cell takes a plain integer or an array of one: `"5" = 7` and `"5" = [7]` come to
      // the same check, the second through the branch below.
      if (check.First == check.Last && !value.is_array()) {
        check.Values.push_back(CellValue(value, name));
      } else if (const toml::array* values = value.as_array()) {
        // Both ends are included: "10..12" needs 12 - 10 + 1 = 3 values.
        const std::size_t count = check.Last - check.First + 1;
        if (values->size() != count) {
          Refuse(value.source(), name,
                 "must be an array of " + std::to_string(count) + " values, one a cell, not " +
                     std::to_string(values->size()));
        }
        for (const toml::node& one : *values) check.Values.push_back(CellValue(one, name));
      } else {
        Refuse(value.source(), name,
               "a range of cells must be an array of values, not " + TypeName(value));
      }
      cells.push_back(std::move(check));
      where.push_back(key.source());
    }
    // Indexes are sorted rather than the cells, so that each cell's position in `where` still
    // matches when an overlap is refused.
    std::vector<std::size_t> order(cells.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return cells[a].First < cells[b].First; });
    for (std::size_t i = 1; i < order.size(); ++i) {
      const CellCheck& before = cells[order[i - 1]];
      const CellCheck& after = cells[order[i]];
      // Once sorted by first cell, comparing neighbours is enough. "3..8" and "5" clash because 5
      // <= 8. Keys that differ as text but name the same cell, such as "7" and "07", are caught
      // here as well, since TOML sees two keys.
      if (after.First <= before.Last) {
        Refuse(where[order[i]], path,
               "cell " + std::to_string(after.First) + " is checked twice (the ranges overlap)");
      }
    }
    std::vector<CellCheck> sorted;
    for (const std::size_t i : order) sorted.push_back(std::move(cells[i]));
    return sorted;
  }

  // An integer or a float from 0 to kMostPoints.
  double Points(const toml::node& node, const std::string& key) const {
    const std::string range = "a number from 0 to " + PointsText(kMostPoints);
    double value = 0;
    if (const auto* integer = node.as_integer()) {
      value = static_cast<double>(integer->get());
    } else if (const auto* real = node.as_floating_point()) {
      value = real->get();
    } else {
      Refuse(node.source(), key, "must be " + range + ", not " + TypeName(node));
    }
    // Written as a negated range test because TOML has nan, which fails every comparison: `value <
    // 0 || value > kMostPoints` would let it through.
    if (!(value >= 0 && value <= kMostPoints)) {
      const std::string given = node.is_integer()      ? std::to_string(node.as_integer()->get())
                                : std::isfinite(value) ? PointsText(value)
                                                       : "not a finite number";
      Refuse(node.source(), key, "must be " + range + ", not " + given);
    }
    return value;
  }

  Visibility ShownAs(const toml::node& node, const std::string& key) const {
    const std::string name = String(node, key);
    const std::optional<Visibility> visibility = VisibilityNamed(name);
    if (!visibility) {
      Refuse(
          node.source(), key,
          "unknown visibility '" + name + "' (visible, hidden, after_due_date or after_published)");
    }
    return *visibility;
  }

  // Integer has already checked the range, so the cast loses nothing but the sign: -1 is stored as
  // 4294967295.
  std::uint32_t CellValue(const toml::node& node, const std::string& key) const {
    return static_cast<std::uint32_t>(Integer(node, key, kLowestValue, kHighestValue));
  }

  // `number` counts from 1. `limits` and `shown` are the suite's own settings, which hold wherever
  // the case gives none.
  Case ReadCase(const toml::table& table, const std::string& path, std::size_t number,
                const runner::Limits& limits, Visibility shown) const {
    OnlyKnown(table, path,
              {"name", "input", "input_file", "output", "output_file", "match", "exit", "cells",
               "points", "limits", "feedback", "visibility"});
    Case c;
    c.Limits = limits;
    c.Shown = shown;
    // An unnamed third case becomes "case 3". This can collide with a case given that name
    // outright, which Read refuses like any other duplicate.
    c.Name = "case " + std::to_string(number);
    if (const toml::node* name = table.get("name")) c.Name = String(*name, Join(path, "name"));
    if (const toml::node* feedback = table.get("feedback")) {
      c.Feedback = String(*feedback, Join(path, "feedback"));
    }
    if (const toml::node* visibility = table.get("visibility")) {
      c.Shown = ShownAs(*visibility, Join(path, "visibility"));
    }
    const toml::node* given = nullptr;
    c.Input = TextOrFile(table, path, "input", "input_file", &given, c.FilesRead).value_or("");
    const toml::node* outputKey = nullptr;
    const std::optional<std::string> output =
        TextOrFile(table, path, "output", "output_file", &outputKey, c.FilesRead);
    if (output) c.Output = *output;
    // Tells an expected output that is empty from one that is not given: `output = ""` is checked,
    // a missing key is not.
    c.ChecksOutput = output.has_value();
    if (const toml::node* match = table.get("match")) {
      const std::string name = String(*match, Join(path, "match"));
      const std::optional<MatchMode> mode = MatchModeNamed(name);
      if (!mode) {
        Refuse(
            match->source(), Join(path, "match"),
            "unknown match '" + name + "' (exact, lines, ignore-case, contains, regex or words)");
      }
      // The regex checks below dereference `outputKey`, which is null when neither output key is
      // given, so a match without output has to be refused first.
      if (!output) Refuse(match->source(), Join(path, "match"), "needs output or output_file");
      c.Match = *mode;
    }
    if (c.Match == MatchMode::Regex) {
      std::size_t line = 0;
      const std::string key = table.get("output") != nullptr ? "output" : "output_file";
      // Each line of the expected output is a pattern of its own. Nesting and length are limited
      // before CompilePatterns gets any of them, and lines are counted from 1 for the message.
      for (const std::string_view pattern : ComparableLines(c.Output)) {
        ++line;
        if (GroupDepth(pattern) > kMostRegexNesting) {
          Refuse(outputKey->source(), Join(path, key),
                 "line " + std::to_string(line) + " of the pattern nests groups more than " +
                     std::to_string(kMostRegexNesting) + " deep");
        }
        if (pattern.size() > LinePattern::kLongestPattern) {
          Refuse(outputKey->source(), Join(path, key),
                 "line " + std::to_string(line) + " of the pattern is longer than " +
                     std::to_string(LinePattern::kLongestPattern) + " bytes");
        }
      }
      auto patterns = CompilePatterns(c.Output);
      if (const auto* error = std::get_if<PatternError>(&patterns)) {
        Refuse(outputKey->source(), Join(path, key),
               "line " + std::to_string(error->Line) +
                   " of the pattern is no regex: " + Shown(error->Message));
      }
      // The error alternative was refused above, and Refuse does not return, so std::get finds the
      // patterns here.
      c.Patterns = std::get<std::vector<LinePattern>>(std::move(patterns));
    }
    if (const toml::node* exit = table.get("exit")) {
      // Passing through the unsigned type makes both spellings agree: 4294967295 and -1 both give
      // an exit code of -1.
      c.Exit = static_cast<std::int32_t>(static_cast<std::uint32_t>(
          Integer(*exit, Join(path, "exit"), kLowestValue, kHighestValue)));
    }
    if (const toml::node* cells = table.get("cells"))
      c.Cells = ReadCells(*cells, Join(path, "cells"));
    if (const toml::node* points = table.get("points")) {
      c.Points = Points(*points, Join(path, "points"));
    }
    if (const toml::node* own = table.get("limits")) {
      c.Limits = ReadLimits(*own, Join(path, "limits"), limits);
    }
    return c;
  }

  // The suite's visibility and limits are read before its cases because every case starts from
  // them.
  Suite Read(const toml::table& root, const std::string& fallbackTitle) const {
    OnlyKnown(root, "",
              {"title", "limits", "case", "visibility", "stdout_visibility", "leaderboard"});
    Suite suite;
    suite.Title = fallbackTitle;
    if (const toml::node* title = root.get("title")) suite.Title = String(*title, "title");
    if (const toml::node* shown = root.get("visibility")) {
      suite.Shown = ShownAs(*shown, "visibility");
    }
    if (const toml::node* shown = root.get("stdout_visibility")) {
      suite.StdoutShown = ShownAs(*shown, "stdout_visibility");
    }
    if (const toml::node* board = root.get("leaderboard")) {
      if (String(*board, "leaderboard") != "steps") {
        Refuse(board->source(), "leaderboard", "the one leaderboard is \"steps\"");
      }
      suite.StepsLeaderboard = true;
    }
    runner::Limits limits{kDefaultSteps, kDefaultOutput, kDefaultStack};
    if (const toml::node* given = root.get("limits")) limits = ReadLimits(*given, "limits", limits);
    const toml::node* cases = root.get("case");
    if (cases == nullptr) Refuse({}, "case", "the suite has no [[case]]");
    const toml::array* list = cases->as_array();
    // An array that mixes tables with other values is refused here, which is why as_table in the
    // loop below can be dereferenced unchecked.
    if (list == nullptr || !list->is_array_of_tables()) {
      Refuse(cases->source(), "case", "must be tables, each a [[case]]");
    }
    if (list->empty()) Refuse(cases->source(), "case", "the suite has no [[case]]");
    std::size_t number = 0;
    // Each name with the case that took it first and its line: a report keeps one result a
    // name, and some readers drop the others.
    std::map<std::string, std::pair<std::size_t, std::size_t>> named;
    for (const toml::node& one : *list) {
      ++number;
      const std::string path = "case[" + std::to_string(number) + "]";
      const toml::table& table = *one.as_table();
      suite.Cases.push_back(
          ReadCase(table, path, number, limits, suite.Shown.value_or(Visibility::Visible)));
      const toml::node* name = table.get("name");
      // A case named by its number has no name key, so the position of its table is used instead.
      const toml::source_region where = name != nullptr ? name->source() : table.source();
      // try_emplace leaves an existing entry as it is, so on a clash `taken` is the earlier case.
      // If case 1 is named "case 2" and case 2 has no name, the second is refused.
      const auto [taken, fresh] =
          named.try_emplace(suite.Cases.back().Name, number, where.begin.line);
      if (!fresh) {
        Refuse(where, Join(path, "name"),
               "two cases are named '" + suite.Cases.back().Name + "': case[" +
                   std::to_string(taken->second.first) + "] at line " +
                   std::to_string(taken->second.second) + " is the other");
      }
    }
    return suite;
  }

 private:
  // The suite's path as the caller gave it, put at the start of each refusal.
  std::string file_;
  // The suite's own folder, against which file names are resolved. It is empty for a bare file
  // name, and those names are then relative to the current directory.
  std::filesystem::path folder_;
};

}  // namespace

// The one place the spellings are kept, since MatchModeNamed looks names up through it. The return
// after the switch serves only values outside the enumeration.
std::string_view MatchModeName(MatchMode mode) {
  switch (mode) {
    case MatchMode::Exact:
      return "exact";
    case MatchMode::Lines:
      return "lines";
    case MatchMode::IgnoreCase:
      return "ignore-case";
    case MatchMode::Contains:
      return "contains";
    case MatchMode::Regex:
      return "regex";
    case MatchMode::Words:
      return "words";
  }
  return "exact";
}

// Names must match exactly, case included. A new mode has to be added to this list as well as to
// MatchModeName, or no suite can select it.
std::optional<MatchMode> MatchModeNamed(std::string_view name) {
  for (const MatchMode mode : {MatchMode::Exact, MatchMode::Lines, MatchMode::IgnoreCase,
                               MatchMode::Contains, MatchMode::Regex, MatchMode::Words}) {
    if (MatchModeName(mode) == name) return mode;
  }
  return std::nullopt;
}

std::string_view VisibilityName(Visibility visibility) {
  switch (visibility) {
    case Visibility::Visible:
      return "visible";
    case Visibility::Hidden:
      return "hidden";
    case Visibility::AfterDueDate:
      return "after_due_date";
    case Visibility::AfterPublished:
      return "after_published";
  }
  return "visible";
}

// Works as MatchModeNamed does: a new visibility must join this list and VisibilityName.
std::optional<Visibility> VisibilityNamed(std::string_view name) {
  for (const Visibility visibility : {Visibility::Visible, Visibility::Hidden,
                                      Visibility::AfterDueDate, Visibility::AfterPublished}) {
    if (VisibilityName(visibility) == name) return visibility;
  }
  return std::nullopt;
}

// Rounds once, after the sum, so that fractions add up as written: ten cases of 0.1 total
// 0.9999999999999999 in doubles, which becomes 1.
double Suite::MaxScore() const {
  double total = 0;
  for (const Case& c : Cases) total += c.Points;
  return PointsTotal(total);
}

// Rounds to six decimals: 0.1 + 0.2 gives 0.30000000000000004, times 1e6 rounds to 300000, and
// dividing gives 0.3.
double PointsTotal(double sum) { return std::round(sum * 1e6) / 1e6; }

std::string PointsText(double points) {
  // Whole values are printed as integers, 2.0 as "2". The bound keeps the cast within 64 bits;
  // larger ones go to the loop below.
  if (points == std::floor(points) && std::fabs(points) < 1e15) {
    return std::to_string(static_cast<std::int64_t>(points));
  }
  // Up to 17 significant digits, the fewest that read back as the value.
  char text[32];
  // 2.25 fails to read back with one digit and with two, and stops at three as "2.25". Seventeen
  // digits are enough for any double, so a finite value always ends on an exact text.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, points);
    if (std::strtod(text, nullptr) == points) break;
  }
  return text;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> ParseCellKey(std::string_view key) {
  const auto index = [](std::string_view text) -> std::optional<std::uint32_t> {
    std::uint32_t value = 0;
    // Five characters hold the highest index, 65535, and keep the parsed number at 99999 or less,
    // so it cannot overflow. Leading zeros count towards the five.
    if (text.empty() || text.size() > 5) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the test of `end` is what
    // refuses "12a". It takes no sign or leading blank for an unsigned number.
    if (error != std::errc() || end != text.data() + text.size() || value > 65535) {
      return std::nullopt;
    }
    return value;
  };
  const std::size_t dots = key.find("..");
  if (dots == std::string_view::npos) {
    const std::optional<std::uint32_t> one = index(key);
    if (!one) return std::nullopt;
    return std::pair{*one, *one};
  }
  // The split is at the first "..", so "..5" fails on an empty first index and "1...3" on ".3".
  const std::optional<std::uint32_t> first = index(key.substr(0, dots));
  const std::optional<std::uint32_t> last = index(key.substr(dots + 2));
  // Equal ends are allowed: "7..7" is the same single cell as "7".
  if (!first || !last || *last < *first) return std::nullopt;
  return std::pair{*first, *last};
}

namespace {

// The order matters: the text is scanned by RefusedBeforeParsing before toml::parse, because what
// the scan refuses is what the parser must not be given. Both exceptions, the parser's and
// Reader's, end here as a SuiteError.
std::variant<Suite, SuiteError> ReadSuiteFile(const std::string& path) {
  const std::filesystem::path file(path);
  std::string text;
  std::string reason;
  if (!ReadWhole(file, kMostSuiteBytes, text, reason))
    return SuiteError{path + ": cannot read the suite: " + reason};
  if (const auto refused = RefusedBeforeParsing(text)) {
    return SuiteError{path + ":" + std::to_string(refused->first) + ": " + refused->second};
  }
  const Reader reader(path, file.parent_path());
  try {
    const toml::table root = toml::parse(text, path);
    // The title falls back to the file's name without its extension, "week3" for week3.toml.
    return reader.Read(root, file.stem().string());
  } catch (const toml::parse_error& error) {
    const toml::source_position at = error.source().begin;
    return SuiteError{path + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) +
                      ": not TOML: " + std::string(error.description())};
  } catch (const Refusal& refusal) {
    return SuiteError{refusal.Text};
  }
}

}  // namespace

std::variant<Suite, SuiteError> ReadSuite(const std::string& path) {
  std::variant<Suite, SuiteError> read = ReadSuiteFile(path);
  // One line whatever it quotes of the suite (a key, a match, a file name): a line end or a
  // terminal's control in one is shown, not obeyed.
  if (auto* error = std::get_if<SuiteError>(&read)) error->Text = Shown(error->Text);
  return read;
}

}  // namespace zelk::grader

// The match modes and the first difference, shown so that line ends and stray bytes can be seen.
#include "grader/match_output.h"

#include <algorithm>
#include <cstdio>

#include "platform/utf8.h"

namespace zelk::grader {
namespace {

// How much of a line a difference shows before and after the first differing byte.
constexpr std::size_t kContextBefore = 20;
// The count starts at the differing byte itself, so a line with exactly 60 bytes left, its line
// feed included, is shown whole.
constexpr std::size_t kContextAfter = 60;

// Only ASCII letters fold: bytes of a multi-byte UTF-8 character stay as they are, and one byte
// maps to one byte, so positions still hold.
char Folded(char c, bool ignoreCase) {
  return ignoreCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A character of its own shows as itself; control characters (C1 and the bidirectional controls
// included) and a byte-order mark do not.
bool ShowsAsItself(char32_t code) {
  // Codes below 0xA0 are refused too, ASCII controls included: Visible and Shown copy printable
  // ASCII before asking here.
  return code >= 0xA0 && !(code >= 0x202A && code <= 0x202E) &&
         !(code >= 0x2066 && code <= 0x2069) && code != 0xFEFF;
}

std::string_view WithoutTrailingBlanks(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

// The part of `text` a difference at `at` shows: from a little before it on its line to the end
// of the line, its line end included, cut where it is long.
std::string Around(std::string_view text, std::size_t at) {
  // This is the case where one text is the start of the other: for "ab" against "abc" the
  // difference is at 2, past the end of the shorter.
  if (at >= text.size()) return "the end of the output";
  // With no line feed before, rfind's npos + 1 is 0, the text's start.
  const std::size_t lineStart = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;
  // The test on `at` keeps the unsigned subtraction from wrapping. On a line starting at 10, a
  // difference at 50 shows from 30, and one at 25 from 10.
  const std::size_t start = std::max(lineStart, at >= kContextBefore ? at - kContextBefore : 0);
  const std::size_t lineEnd = text.find('\n', at);
  // Keeping the line feed lets a difference in line ends be seen. When `at` is the line feed
  // itself, it counts as part of the line it ends.
  std::size_t end = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
  const bool cut = end - at > kContextAfter;
  if (cut) end = at + kContextAfter;
  // The dots stand outside the quotes, so they cannot be taken for output. A cut may fall inside a
  // UTF-8 character, whose remaining bytes then show as \xHH.
  return (start > lineStart ? "..." : "") + Visible(text.substr(start, end - start)) +
         (cut ? "..." : "");
}

std::string Position(std::size_t line, std::size_t column) {
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string Describe(const std::vector<std::string_view>& lines, std::size_t i) {
  return i < lines.size() ? Visible(lines[i]) : "the end of the output";
}

std::optional<std::string> MatchLines(std::string_view expected, std::string_view output) {
  const std::vector<std::string_view> want = ComparableLines(expected);
  const std::vector<std::string_view> got = ComparableLines(output);
  // Going to the longer of the two makes a missing or an extra line a difference as well.
  for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    if (i < want.size() && i < got.size()) {
      if (std::optional<std::string> differs = FirstDifference(want[i], got[i])) {
        // The line's own position, within the comparable lines.
        return "line " + std::to_string(i + 1) + differs->substr(differs->find(','));
      }
      continue;
    }
    return "line " + std::to_string(i + 1) + ": expected " + Describe(want, i) + ", got " +
           Describe(got, i);
  }
  return std::nullopt;
}

// Line i of the output is matched against c.Patterns[i], which must therefore hold one pattern for
// each comparable line of c.Output, as CompilePatterns builds them.
std::optional<std::string> MatchRegex(const Case& c, std::string_view output) {
  const std::vector<std::string_view> want = ComparableLines(c.Output);
  const std::vector<std::string_view> got = ComparableLines(output);
  for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    const std::string where = "line " + std::to_string(i + 1) + ": expected ";
    const std::string pattern =
        i < want.size() ? "a line matching " + Visible(want[i]) : "the end of the output";
    // Either side may have run out of lines; this return must come before got[i] and c.Patterns[i]
    // are used.
    if (i >= want.size() || i >= got.size()) {
      return where + pattern + ", got " + Describe(got, i);
    }
    if (const auto longest = LinePattern::kLongestMatchedLine;
        longest && got[i].size() > *longest) {
      return where + pattern + ", got a line of " + std::to_string(got[i].size()) +
             " bytes (a regex is matched against lines up to " + std::to_string(*longest) +
             " bytes)";
    }
    if (!c.Patterns[i].Matches(got[i])) return where + pattern + ", got " + Visible(got[i]);
  }
  return std::nullopt;
}

// A word and the line it is on, from 1.
struct Word {
  // A view into the text given to Words, valid only as long as that text is.
  std::string_view Text;
  std::size_t Line = 0;
};

std::vector<Word> Words(std::string_view text) {
  constexpr std::string_view kSeparators = " \t\r\n\v\f";
  std::vector<Word> words;
  std::size_t line = 1;
  std::size_t at = 0;
  while (at < text.size()) {
    if (kSeparators.find(text[at]) != std::string_view::npos) {
      if (text[at++] == '\n') ++line;
      continue;
    }
    // The last word may have no separator after it; the minimum turns npos into the text's end.
    const std::size_t end = std::min(text.find_first_of(kSeparators, at), text.size());
    words.push_back({text.substr(at, end - at), line});
    at = end;
  }
  return words;
}

std::optional<std::string> MatchWords(std::string_view expected, std::string_view output) {
  const std::vector<Word> want = Words(expected);
  const std::vector<Word> got = Words(output);
  for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    if (i < want.size() && i < got.size() && want[i].Text == got[i].Text) continue;
    // The line is the output's, and is left out when the output has no word left to point at.
    const std::string where = i < got.size() ? " (line " + std::to_string(got[i].Line) + ")" : "";
    const auto said = [](const std::vector<Word>& words, std::size_t n) {
      return n < words.size() ? Visible(words[n].Text) : std::string("the end of the output");
    };
    return "word " + std::to_string(i + 1) + where + ": expected " + said(want, i) + ", got " +
           said(got, i);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string_view> ComparableLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a line feed `end` is npos, and substr takes all the rest.
    lines.push_back(WithoutTrailingBlanks(text.substr(0, end)));
    // Going on would add 1 to npos, which wraps to 0, removes nothing and loops for ever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::variant<std::vector<LinePattern>, PatternError> CompilePatterns(std::string_view expected) {
  std::vector<LinePattern> patterns;
  for (const std::string_view line : ComparableLines(expected)) {
    auto compiled = LinePattern::Compile(line);
    if (auto* why = std::get_if<std::string>(&compiled)) {
      // Each earlier line gave one pattern, so their count plus 1 is the failing line's number.
      return PatternError{patterns.size() + 1, std::move(*why)};
    }
    patterns.push_back(std::get<LinePattern>(std::move(compiled)));
  }
  return patterns;
}

std::optional<std::string> MatchOutput(const Case& c, std::string_view output) {
  switch (c.Match) {
    case MatchMode::Exact:
      return FirstDifference(c.Output, output);
    case MatchMode::IgnoreCase:
      return FirstDifference(c.Output, output, true);
    case MatchMode::Lines:
      return MatchLines(c.Output, output);
    case MatchMode::Contains:
      // The bytes must match exactly, case included; an empty c.Output is found in any output.
      if (output.find(c.Output) != std::string_view::npos) return std::nullopt;
      return "the output does not contain " + Visible(c.Output);
    case MatchMode::Regex:
      return MatchRegex(c, output);
    case MatchMode::Words:
      return MatchWords(c.Output, output);
  }
  return std::nullopt;
}

std::string Visible(std::string_view text) {
  std::string shown = "\"";
  while (!text.empty()) {
    const char c = text.front();
    const auto byte = static_cast<unsigned char>(c);
    std::size_t taken = 1;
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '"' || c == '\\') {
      // Escaping the backslash keeps a backslash and an n in the text distinct from a line feed.
      shown += '\\';
      shown += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      taken = AppendCharacterOrHex(shown, text, ShowsAsItself);
    }
    text.remove_prefix(taken);
  }
  return shown + "\"";
}

// Unlike Visible, it leaves quotes and backslashes alone and shows a line feed as \x0A.
std::string Shown(std::string_view text) {
  std::string shown;
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.front());
    if (byte >= 0x20 && byte < 0x7F) {
      shown += text.front();
      text.remove_prefix(1);
    } else {
      text.remove_prefix(AppendCharacterOrHex(shown, text, ShowsAsItself));
    }
  }
  return shown;
}

// `text` must not be empty, since its first byte is read when no character is taken.
std::size_t AppendCharacterOrHex(std::string& out, std::string_view text,
                                 bool (*shows)(char32_t code)) {
  const platform::DecodedCharacter decoded = platform::DecodeUtf8(text);
  if (decoded.Valid && shows(decoded.Code)) {
    out.append(text.substr(0, decoded.Length));
    return decoded.Length;
  }
  // Room for the backslash, the x, two digits and the closing null.
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text.front()));
  out += hex;
  // One byte at a time: U+0085, the bytes C2 85, comes out as \xC2 and, on the next call, \x85.
  return 1;
}

std::optional<std::string> FirstDifference(std::string_view expected, std::string_view actual,
                                           bool ignoreCase) {
  const std::size_t common = std::min(expected.size(), actual.size());
  std::size_t at = 0;
  while (at < common && Folded(expected[at], ignoreCase) == Folded(actual[at], ignoreCase)) ++at;
  // Equal up to the shorter's end but of different sizes is still a difference, at that end.
  if (at == common && expected.size() == actual.size()) return std::nullopt;
  const std::size_t lineStart = at == 0 ? 0 : actual.rfind('\n', at - 1) + 1;
  const auto line = static_cast<std::size_t>(std::count(actual.begin(), actual.begin() + at, '\n'));
  return Position(line + 1, at - lineStart + 1) + ": expected " + Around(expected, at) + ", got " +
         Around(actual, at);
}

}  // namespace zelk::grader

// Whether a program's output is what a case expects, and if not, where it first differs, in
// words for people.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "grader/line_pattern.h"
#include "grader/suite.h"

namespace zelk::grader {

// The lines of a text as the line-wise modes compare them: split at LF, each without a CR before
// the LF and without trailing spaces and tabs, and without the empty lines at the end.
std::vector<std::string_view> ComparableLines(std::string_view text);

// A line of a regex case's patterns that does not compile: its number, from 1, and why.
struct PatternError {
  std::size_t Line = 0;
  std::string Message;
};

// The patterns of a regex case, one a comparable line of `expected`.
std::variant<std::vector<LinePattern>, PatternError> CompilePatterns(std::string_view expected);

// None when the output passes the case's match; else what is wrong, for people.
std::optional<std::string> MatchOutput(const Case& c, std::string_view output);

// The text in double quotes with every byte that does not show as itself made visible: \r, \n,
// \t, \", \\ and \xHH for other control bytes and bytes that are not UTF-8; UTF-8 stays.
std::string Visible(std::string_view text);

// The text as it is but for what would not show as itself on a terminal (control bytes, escape
// sequences, bytes that are not UTF-8, invisible and direction marks): those as \xHH. For names
// and messages that others chose, set among the table's own words.
std::string Shown(std::string_view text);

// Appends the character that the non-ASCII `text` starts with when it is UTF-8 and `shows` its
// code, else its first byte as \xHH; returns the bytes taken. For texts that must not carry
// every character as it is.
std::size_t AppendCharacterOrHex(std::string& out, std::string_view text,
                                 bool (*shows)(char32_t code));

// "line L, column C: expected "...", got "..."": the first byte where the two differ (ASCII
// letters alike in either case with `ignoreCase`), both sides from there to their line's end,
// with a little of the line before it. None when they are the same.
std::optional<std::string> FirstDifference(std::string_view expected, std::string_view actual,
                                           bool ignoreCase = false);

}  // namespace zelk::grader

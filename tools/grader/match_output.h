// Whether a program's output is what a case expects, and if not, where it first differs, in
// words for people.
#pragma once

#include <cstddef>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "grader/suite.h"

namespace zelk::grader {

// A regex is matched against one line at a time, and only against a line up to this long:
// std::regex recurses with the length of what it matches, and a program's line is any length.
inline constexpr std::size_t kRegexLineLimit = 1000;

// The lines of a text as the line-wise modes compare them: split at LF, each without a CR before
// the LF and without trailing spaces and tabs, and without the empty lines at the end.
std::vector<std::string_view> ComparableLines(std::string_view text);

// The patterns of a regex case, one a comparable line of `expected`; throws std::regex_error
// with the line's number in `failedLine` when one does not compile.
std::vector<std::regex> CompilePatterns(std::string_view expected, std::size_t& failedLine);

// None when the output passes the case's match; else what is wrong, for people.
std::optional<std::string> MatchOutput(const Case& c, std::string_view output);

// The text in double quotes with every byte that does not show as itself made visible: \r, \n,
// \t, \", \\ and \xHH for other control bytes and bytes that are not UTF-8; UTF-8 stays.
std::string Visible(std::string_view text);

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

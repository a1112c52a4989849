// A pattern that the whole of one line of a program's output must match, for the regex mode.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zelk::grader {

// With RE2 (where the build found it) a match takes time linear in the line's length, whatever
// the pattern, and no stack. Without it (the Windows and web builds) the C++ library's ECMAScript
// engine matches, which recurses with the length of what it matches and backtracks: there a line
// longer than kLongestMatchedLine matches nothing, and a pattern must stay short.
class LinePattern {
 public:
  // Whether matching is linear in time and needs no stack: the build has RE2.
  static const bool kLinear;
  // The longest line a pattern is matched against; none without a bound.
  static const std::optional<std::size_t> kLongestMatchedLine;
  // The longest pattern a suite may give, on one line.
  static const std::size_t kLongestPattern;

  // The pattern, or the engine's words for why the text is none.
  static std::variant<LinePattern, std::string> Compile(std::string_view pattern);

  // Whether `line` matches the pattern from its first byte to its last.
  bool Matches(std::string_view line) const;

  struct Engine;

 private:
  explicit LinePattern(std::shared_ptr<const Engine> engine) : engine_(std::move(engine)) {}
  // Shared: a case is copied into each grading job, the compiled pattern with it.
  std::shared_ptr<const Engine> engine_;
};

}  // namespace zelk::grader

// The regex engine under the regex mode: RE2 where the build has it, else std::regex, bounded.
#include "grader/line_pattern.h"

#if ZELK_HAVE_RE2
#include <re2/re2.h>
#else
#include <regex>
#endif

namespace zelk::grader {

#if ZELK_HAVE_RE2

struct LinePattern::Engine {
  explicit Engine(std::string_view pattern, const RE2::Options& options)
      : Compiled(re2::StringPiece(pattern.data(), pattern.size()), options) {}
  RE2 Compiled;
};

const bool LinePattern::kLinear = true;
const std::optional<std::size_t> LinePattern::kLongestMatchedLine;
const std::size_t LinePattern::kLongestPattern = 4096;

std::variant<LinePattern, std::string> LinePattern::Compile(std::string_view pattern) {
  RE2::Options options;
  // The suite reader says what is wrong, with the file and line; RE2's own log goes to stderr.
  options.set_log_errors(false);
  auto engine = std::make_shared<const Engine>(pattern, options);
  if (!engine->Compiled.ok()) return engine->Compiled.error();
  return LinePattern(std::move(engine));
}

bool LinePattern::Matches(std::string_view line) const {
  return RE2::FullMatch(re2::StringPiece(line.data(), line.size()), engine_->Compiled);
}

#else

struct LinePattern::Engine {
  std::regex Compiled;
};

const bool LinePattern::kLinear = false;
const std::optional<std::size_t> LinePattern::kLongestMatchedLine = 1000;
// Compiling recurses with a pattern's terms: 40,000 letters overflowed the stack under the
// sanitizers, and some shapes of a few thousand bytes did.
const std::size_t LinePattern::kLongestPattern = 1000;

std::variant<LinePattern, std::string> LinePattern::Compile(std::string_view pattern) {
  try {
    return LinePattern(std::make_shared<const Engine>(
        Engine{std::regex(pattern.begin(), pattern.end(), std::regex::ECMAScript)}));
  } catch (const std::regex_error& error) {
    return std::string(error.what());
  }
}

bool LinePattern::Matches(std::string_view line) const {
  if (line.size() > *kLongestMatchedLine) return false;
  try {
    return std::regex_match(line.begin(), line.end(), engine_->Compiled);
  } catch (const std::regex_error&) {
    // Too complex a match for the library is no match.
    return false;
  }
}

#endif

}  // namespace zelk::grader

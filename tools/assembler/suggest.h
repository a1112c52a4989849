// "Did you mean ...?": the nearest of the names a slip could have been meant as.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::assembler {

// Finds the candidate nearest to a word that matched none, by edits (a letter added, dropped,
// changed, or two neighbours swapped, case aside): at most one edit in a word of up to five
// letters, one more for every three after that. The first of equally near candidates wins.
class Nearest {
 public:
  explicit Nearest(std::string_view word);

  void Consider(std::string_view candidate);

  // The nearest candidate after `prefix`, or nothing.
  std::string Best(std::string_view prefix = "") const;
  // "; did you mean 'NAME'?", or nothing.
  std::string Hint(std::string_view prefix = "") const { return HintOf(Best(prefix)); }

  // "; did you mean 'SUGGESTION'?", or nothing for no suggestion.
  static std::string HintOf(std::string_view suggestion);

 private:
  std::string folded_;
  std::size_t limit_;
  std::size_t bestDistance_;
  std::optional<std::string> best_;
  std::vector<std::size_t> rows_[3];  // the rows of the distance's table, kept between searches
};

// The comparisons that the searches for names to suggest may make in one assembly, among the
// defined names and the macros alike: a source with thousands of slips among thousands of names
// gets its first suggestions, not a long wait.
class SuggestionBudget {
 public:
  // Whether a search of `candidates` comparisons may still be made; it is taken from the budget.
  bool Spend(std::size_t candidates) {
    if (spent_ >= kMost) return false;
    spent_ += candidates;
    return true;
  }

 private:
  static constexpr std::size_t kMost = std::size_t{1} << 20;
  std::size_t spent_ = 0;
};

}  // namespace zelk::assembler

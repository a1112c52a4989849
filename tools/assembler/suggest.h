// "Did you mean ...?": the nearest of the names a slip could have been meant as.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::assembler {

// Finds the candidate nearest to a word that matched none, by edits (a letter added, dropped,
// changed, or two neighbours swapped, case aside): at most one edit in a word of up to five
// letters, one more for every three after that. The first of equally near candidates wins.
class Nearest {
 public:
  explicit Nearest(std::string_view word);

  void Consider(std::string_view candidate);

  // The nearest candidate, if any was near enough.
  const std::optional<std::string>& Best() const { return best_; }

  // "; did you mean 'NAME'?", or nothing.
  std::string Hint(std::string_view prefix = "") const;

 private:
  std::string folded_;
  std::size_t limit_;
  std::size_t bestDistance_;
  std::optional<std::string> best_;
};

}  // namespace zelk::assembler

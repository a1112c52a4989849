// "Did you mean ...?": the nearest of the names a slip could have been meant as.
#include "assembler/suggest.h"

#include <algorithm>
#include <vector>

#include "syntax/keywords.h"

namespace zelk::assembler {
namespace {

// Names this long are not typing slips worth a search that grows with the square of their length.
constexpr std::size_t kLongestWord = 64;

// Edits from one text to the other, a swap of neighbours counting as one; none above `limit`.
std::size_t Distance(std::string_view a, std::string_view b, std::size_t limit,
                     std::vector<std::size_t> (&rows)[3]) {
  const std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (gap > limit) return limit + 1;
  std::vector<std::size_t>& before = rows[0];
  std::vector<std::size_t>& previous = rows[1];
  std::vector<std::size_t>& row = rows[2];
  for (std::vector<std::size_t>* each : {&before, &previous, &row}) each->assign(b.size() + 1, 0);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    std::size_t least = row[0];
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
      least = std::min(least, row[j]);
    }
    if (least > limit) return limit + 1;
    before.swap(previous);
    previous.swap(row);
  }
  return previous[b.size()];
}

}  // namespace

Nearest::Nearest(std::string_view word)
    : folded_(syntax::ToLower(word)),
      limit_(word.size() <= 5 ? 1 : 1 + (word.size() - 3) / 3),
      bestDistance_(limit_ + 1) {}

void Nearest::Consider(std::string_view candidate) {
  if (folded_.size() > kLongestWord || candidate.empty() || bestDistance_ == 0) return;
  const std::string folded = syntax::ToLower(candidate);
  const std::size_t distance = folded == folded_ ? 0 : Distance(folded_, folded, limit_, rows_);
  if (distance <= limit_ && distance < bestDistance_) {
    bestDistance_ = distance;
    best_ = std::string(candidate);
  }
}

std::string Nearest::Best(std::string_view prefix) const {
  if (!best_) return {};
  return std::string(prefix) + *best_;
}

std::string Nearest::HintOf(std::string_view suggestion) {
  if (suggestion.empty()) return {};
  return "; did you mean '" + std::string(suggestion) + "'?";
}

}  // namespace zelk::assembler

// Hashing k-grams of tokens and winnowing them.
#include "similar/fingerprint.h"

#include <algorithm>

namespace zelk::similar {
namespace {

// A 64-bit mix (the finaliser of splitmix64): every input bit reaches every output bit, so the
// least hashes of a window are a fair sample.
std::uint64_t Mix(std::uint64_t h, std::uint64_t value) {
  std::uint64_t z = h ^ (value + 0x9E3779B97F4A7C15u + (h << 6) + (h >> 2));
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

}  // namespace

std::vector<std::uint64_t> KGramHashes(std::span<const Token> tokens, std::size_t k) {
  std::vector<std::uint64_t> hashes;
  if (k == 0 || tokens.size() < k) return hashes;
  hashes.reserve(tokens.size() - k + 1);
  std::vector<std::uint32_t> seen;
  seen.reserve(2 * k);
  for (std::size_t first = 0; first + k <= tokens.size(); ++first) {
    seen.clear();
    std::uint64_t h = 0x5A454C4B;
    for (std::size_t t = first; t < first + k; ++t) {
      const Token& token = tokens[t];
      h = Mix(h, token.Kind);
      for (std::uint8_t c = 0; c < token.CellCount; ++c) {
        const auto at = std::find(seen.begin(), seen.end(), token.Cells[c]);
        if (at == seen.end()) seen.push_back(token.Cells[c]);
        h = Mix(h, 0x100000 + static_cast<std::uint64_t>(at - seen.begin()));
      }
    }
    // kLeftOut stays a mark: a k-gram that hashes to it takes the next value instead.
    hashes.push_back(h == kLeftOut ? h - 1 : h);
  }
  return hashes;
}

std::vector<Fingerprint> Winnow(std::span<const std::uint64_t> hashes, std::size_t window) {
  std::vector<Fingerprint> chosen;
  if (hashes.empty() || window == 0) return chosen;
  const std::size_t size = std::min(window, hashes.size());
  for (std::size_t start = 0; start + size <= hashes.size(); ++start) {
    std::size_t least = start;
    for (std::size_t i = start + 1; i < start + size; ++i) {
      if (hashes[i] <= hashes[least]) least = i;
    }
    if (hashes[least] == kLeftOut) continue;
    if (!chosen.empty() && chosen.back().Position == least) continue;
    chosen.push_back({hashes[least], static_cast<std::uint32_t>(least)});
  }
  return chosen;
}

}  // namespace zelk::similar

// Fingerprints of a token sequence: a hash of every k-gram, and the winnowed few of them that
// stand for the sequence in an index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "similar/normalise.h"

namespace zelk::similar {

// A hash that is never a k-gram's: it marks a k-gram that is left out (code of the starter file,
// or common to most submissions), which winnowing then never selects.
inline constexpr std::uint64_t kLeftOut = std::numeric_limits<std::uint64_t>::max();

// The hash of each run of k tokens, by its first token's index: none when there are fewer than k
// tokens. It covers each token's kind and the pattern of its cells within the k-gram, each cell
// numbered by its first appearance there, so that renaming cells one for one keeps every hash.
std::vector<std::uint64_t> KGramHashes(std::span<const Token> tokens, std::size_t k);

struct Fingerprint {
  std::uint64_t Hash = 0;
  std::uint32_t Position = 0;  // the k-gram's index
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

// Winnowing: of every window of `window` consecutive hashes, the least (the rightmost of equal
// least ones), each position once, in order; a window whose least is kLeftOut gives none. Fewer
// hashes than a window are one window. Any run of window + k - 1 tokens that two sequences share
// thus gives them a fingerprint in common.
std::vector<Fingerprint> Winnow(std::span<const std::uint64_t> hashes, std::size_t window);

}  // namespace zelk::similar

// Comparing submissions by their fingerprints: which pairs are alike, how much, and where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "similar/normalise.h"

namespace zelk::similar {

struct Parameters {
  std::size_t K = 5;       // tokens a k-gram
  std::size_t Window = 4;  // k-gram hashes a winnowing window
  // A pair is reported from this similarity up (compared after rounding to three decimals).
  double Threshold = 0.5;
};

// A k-gram is common, and left out like the starter's code, when more than half of the
// submissions hold it and at least this many do: two or three submissions are never "most".
inline constexpr std::size_t kCommonFloor = 3;

// Lines of one submission, both included; 0 when none is known.
struct LineRange {
  int First = 0;
  int Last = 0;
  friend bool operator==(const LineRange&, const LineRange&) = default;
};

// A run of tokens that two submissions share, as lines of each.
struct Match {
  LineRange A;
  LineRange B;
  std::size_t Tokens = 0;  // in A's run
};

struct Pair {
  std::size_t A = 0;  // indexes of the submissions, A < B
  std::size_t B = 0;
  // The tokens of both that shared k-grams cover, over all their tokens, those of left-out
  // k-grams not counted on either side: from 0 (nothing shared) to 1, rounded to three decimals.
  double Similarity = 0;
  std::vector<Match> Matches;  // in A's order
};

// The pairs of `programs` whose similarity reaches the threshold and is more than 0, the most
// similar first (then in the programs' order). The k-grams of `bases` (starter files) and those
// common to most programs are left out. A program of fewer than K tokens has no k-gram and is
// like no other.
std::vector<Pair> ComparePrograms(const std::vector<std::vector<Token>>& programs,
                                  const std::vector<std::vector<Token>>& bases,
                                  const Parameters& parameters = {});

}  // namespace zelk::similar

// The index of winnowed fingerprints finds the candidate pairs; every k-gram of a candidate pair
// then measures it and finds its matching runs.
#include "similar/compare.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "similar/fingerprint.h"

namespace zelk::similar {
namespace {

using HashAt = std::pair<std::uint64_t, std::uint32_t>;

struct Prepared {
  const std::vector<Token>* Tokens = nullptr;
  std::vector<std::uint64_t> Hashes;        // every k-gram's, kLeftOut for a left-out one
  std::vector<HashAt> ByHash;               // the k-grams kept, by hash and then position
  std::vector<std::uint8_t> LeftOut;        // per token: under a left-out k-gram
  std::size_t Counted = 0;                  // the tokens not left out
  std::vector<std::uint64_t> Fingerprints;  // winnowed, each hash once, in order
};

std::vector<std::uint64_t> UniqueSorted(std::vector<std::uint64_t> hashes) {
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  return hashes;
}

// The hashes of the bases' k-grams and of those that most programs hold, sorted.
std::vector<std::uint64_t> LeftOutHashes(const std::vector<std::vector<std::uint64_t>>& hashes,
                                         const std::vector<std::vector<Token>>& bases,
                                         std::size_t k) {
  std::vector<std::uint64_t> leftOut;
  for (const std::vector<Token>& base : bases) {
    const std::vector<std::uint64_t> own = KGramHashes(base, k);
    leftOut.insert(leftOut.end(), own.begin(), own.end());
  }
  std::vector<std::uint64_t> all;
  for (const std::vector<std::uint64_t>& own : hashes) {
    const std::vector<std::uint64_t> once = UniqueSorted(own);
    all.insert(all.end(), once.begin(), once.end());
  }
  std::sort(all.begin(), all.end());
  const std::size_t most = std::max(kCommonFloor, hashes.size() / 2 + 1);
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i;
    while (j < all.size() && all[j] == all[i]) ++j;
    if (j - i >= most) leftOut.push_back(all[i]);
    i = j;
  }
  return UniqueSorted(std::move(leftOut));
}

Prepared Prepare(const std::vector<Token>& tokens, std::vector<std::uint64_t> hashes,
                 const std::vector<std::uint64_t>& leftOut, const Parameters& parameters) {
  Prepared p;
  p.Tokens = &tokens;
  p.LeftOut.assign(tokens.size(), 0);
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    if (std::binary_search(leftOut.begin(), leftOut.end(), hashes[i])) {
      hashes[i] = kLeftOut;
      std::fill_n(p.LeftOut.begin() + static_cast<std::ptrdiff_t>(i), parameters.K, 1);
    } else {
      p.ByHash.emplace_back(hashes[i], static_cast<std::uint32_t>(i));
    }
  }
  std::sort(p.ByHash.begin(), p.ByHash.end());
  p.Counted = static_cast<std::size_t>(std::count(p.LeftOut.begin(), p.LeftOut.end(), 0));
  for (const Fingerprint& f : Winnow(hashes, parameters.Window)) p.Fingerprints.push_back(f.Hash);
  p.Fingerprints = UniqueSorted(std::move(p.Fingerprints));
  p.Hashes = std::move(hashes);
  return p;
}

// Marks, with `stamp`, the tokens under the k-gram at `position` that count; returns how many it
// marked anew.
std::size_t Cover(const Prepared& p, std::uint32_t position, std::size_t k,
                  std::vector<std::uint32_t>& marks, std::uint32_t stamp) {
  std::size_t marked = 0;
  for (std::size_t t = position; t < position + k; ++t) {
    if (marks[t] == stamp || p.LeftOut[t] != 0) continue;
    marks[t] = stamp;
    ++marked;
  }
  return marked;
}

// Both sides' tokens under k-grams that the other holds too, over both sides' counted tokens.
double Similarity(const Prepared& a, const Prepared& b, std::size_t k,
                  std::vector<std::uint32_t>& marksA, std::vector<std::uint32_t>& marksB,
                  std::uint32_t stamp) {
  const std::size_t counted = a.Counted + b.Counted;
  if (counted == 0) return 0;
  std::size_t covered = 0;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.ByHash.size() && j < b.ByHash.size()) {
    const std::uint64_t ha = a.ByHash[i].first;
    const std::uint64_t hb = b.ByHash[j].first;
    if (ha < hb) {
      ++i;
    } else if (hb < ha) {
      ++j;
    } else {
      for (; i < a.ByHash.size() && a.ByHash[i].first == ha; ++i) {
        covered += Cover(a, a.ByHash[i].second, k, marksA, stamp);
      }
      for (; j < b.ByHash.size() && b.ByHash[j].first == ha; ++j) {
        covered += Cover(b, b.ByHash[j].second, k, marksB, stamp);
      }
    }
  }
  return std::round(1000.0 * static_cast<double>(covered) / static_cast<double>(counted)) / 1000.0;
}

LineRange LinesOf(const std::vector<Token>& tokens, std::size_t first, std::size_t last) {
  LineRange range;
  for (std::size_t t = first; t <= last; ++t) {
    for (const int line : {tokens[t].FirstLine, tokens[t].LastLine}) {
      if (line == 0) continue;
      range.First = range.First == 0 ? line : std::min(range.First, line);
      range.Last = std::max(range.Last, line);
    }
  }
  return range;
}

// Of the places where B holds a k-gram, the runs from this many are tried: a program that
// repeats one k-gram all through would otherwise cost the square of its length.
constexpr std::size_t kPlacesTried = 16;

// The runs that A shares with B, greedily in A's order: from each k-gram of A that B holds, the
// longest run of equal k-grams from any of B's first places for it. Each place tried costs at
// most the run that is then taken, so the whole is linear in A.
std::vector<Match> Matches(const Prepared& a, const Prepared& b, std::size_t k) {
  std::vector<Match> matches;
  std::size_t i = 0;
  while (i < a.Hashes.size()) {
    const std::uint64_t h = a.Hashes[i];
    const auto [from, to] =
        std::equal_range(b.ByHash.begin(), b.ByHash.end(), HashAt{h, 0},
                         [](const HashAt& x, const HashAt& y) { return x.first < y.first; });
    if (h == kLeftOut || from == to) {
      ++i;
      continue;
    }
    std::size_t bestLength = 0;
    std::size_t bestAt = 0;
    for (auto at = from; at != to && at - from < static_cast<std::ptrdiff_t>(kPlacesTried); ++at) {
      const std::size_t j = at->second;
      std::size_t length = 1;
      while (i + length < a.Hashes.size() && j + length < b.Hashes.size() &&
             a.Hashes[i + length] != kLeftOut && a.Hashes[i + length] == b.Hashes[j + length]) {
        ++length;
      }
      if (length > bestLength) {
        bestLength = length;
        bestAt = j;
      }
    }
    const std::size_t tokens = bestLength + k - 1;
    matches.push_back({LinesOf(*a.Tokens, i, i + tokens - 1),
                       LinesOf(*b.Tokens, bestAt, bestAt + tokens - 1), tokens});
    i += tokens;
  }
  return matches;
}

}  // namespace

std::vector<Pair> ComparePrograms(const std::vector<std::vector<Token>>& programs,
                                  const std::vector<std::vector<Token>>& bases,
                                  const Parameters& parameters) {
  const std::size_t k = parameters.K;
  std::vector<std::vector<std::uint64_t>> hashes;
  hashes.reserve(programs.size());
  for (const std::vector<Token>& tokens : programs) hashes.push_back(KGramHashes(tokens, k));
  const std::vector<std::uint64_t> leftOut = LeftOutHashes(hashes, bases, k);
  std::vector<Prepared> prepared;
  prepared.reserve(programs.size());
  std::size_t longest = 0;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    prepared.push_back(Prepare(programs[i], std::move(hashes[i]), leftOut, parameters));
    longest = std::max(longest, programs[i].size());
  }

  // The index: each winnowed fingerprint with the programs that hold it, by hash.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> index;
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    for (const std::uint64_t h : prepared[i].Fingerprints) {
      index.emplace_back(h, static_cast<std::uint32_t>(i));
    }
  }
  std::sort(index.begin(), index.end());

  std::vector<Pair> pairs;
  std::vector<std::uint32_t> seen(programs.size(), 0);
  std::vector<std::uint32_t> candidates;
  std::vector<std::uint32_t> marksA(longest, 0);
  std::vector<std::uint32_t> marksB(longest, 0);
  std::uint32_t stamp = 0;
  for (std::size_t a = 0; a < prepared.size(); ++a) {
    candidates.clear();
    for (const std::uint64_t h : prepared[a].Fingerprints) {
      auto at = std::lower_bound(index.begin(), index.end(), std::pair{h, std::uint32_t{0}});
      for (; at != index.end() && at->first == h; ++at) {
        const std::uint32_t b = at->second;
        if (b <= a || seen[b] == a + 1) continue;
        seen[b] = static_cast<std::uint32_t>(a + 1);
        candidates.push_back(b);
      }
    }
    std::sort(candidates.begin(), candidates.end());
    for (const std::uint32_t b : candidates) {
      ++stamp;
      const double similarity = Similarity(prepared[a], prepared[b], k, marksA, marksB, stamp);
      if (similarity <= 0 || similarity < parameters.Threshold) continue;
      pairs.push_back({a, b, similarity, Matches(prepared[a], prepared[b], k)});
    }
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const Pair& x, const Pair& y) { return x.Similarity > y.Similarity; });
  return pairs;
}

}  // namespace zelk::similar

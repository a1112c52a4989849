// A block that asks for huge pages gets them on the whole huge pages inside it, and nowhere
// else: the kernel's own record of the advice, /proc/self/smaps, is what this reads.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace zelk::platform {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
constexpr std::uintptr_t kSmallPage = 4096;

using Range = std::pair<std::uintptr_t, std::uintptr_t>;

// The stretches of [from, to) that the kernel backs by huge pages on request ("hg").
std::vector<Range> AdvisedWithin(std::uintptr_t from, std::uintptr_t to) {
  std::ifstream smaps("/proc/self/smaps");
  const std::regex head("^([0-9a-f]+)-([0-9a-f]+) .*");
  std::vector<Range> advised;
  Range area{};
  for (std::string line; std::getline(smaps, line);) {
    std::smatch match;
    if (std::regex_match(line, match, head)) {
      area = {std::stoull(match[1], nullptr, 16), std::stoull(match[2], nullptr, 16)};
    } else if (line.starts_with("VmFlags:") && line.find(" hg") != std::string::npos &&
               area.first < to && area.second > from) {
      advised.emplace_back(std::max(area.first, from) - from, std::min(area.second, to) - from);
    }
  }
  return advised;
}

TEST(HugePages, OnlyTheWholeHugePagesInsideTheBlock) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) {
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  }
  struct Row {
    const char* Name;
    std::uintptr_t Offset;  // from a huge page's start
    std::uintptr_t Size;
    std::vector<Range> Advised;  // from the same start
  };
  const Row rows[] = {
      {"two whole pages between two parts",
       kSmallPage,
       3 * kHugePage,
       {{kHugePage, 3 * kHugePage}}},
      {"aligned at both ends", 0, 2 * kHugePage, {{0, 2 * kHugePage}}},
      {"one page short of its end", 0, 2 * kHugePage - kSmallPage, {{0, kHugePage}}},
      {"less than one whole page", kSmallPage, kHugePage, {}},
      {"nothing", kHugePage, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // Room for a huge page's alignment and one huge page beyond each end of the block.
    const std::size_t length = 6 * kHugePage;
    void* mapped =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = ((start + kHugePage - 1) & ~(kHugePage - 1)) + kHugePage;
    ASSERT_TRUE(AdvisedWithin(aligned - kHugePage, aligned + 4 * kHugePage).empty());

    PreferHugePages(reinterpret_cast<void*>(aligned + row.Offset), row.Size);
    const std::vector<Range> advised = AdvisedWithin(aligned - kHugePage, aligned + 4 * kHugePage);
    std::vector<Range> expected;
    for (const auto& [from, to] : row.Advised)
      expected.emplace_back(from + kHugePage, to + kHugePage);
    EXPECT_EQ(advised, expected);
    ::munmap(mapped, length);
  }
}

}  // namespace
}  // namespace zelk::platform

// Seek arithmetic: the record index of each seek mode and the 32-bit byte offset of an index.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string_view>

#include "machine/jump_instructions.h"
#include "machine/program_file.h"

namespace zelk::machine {
namespace {

// The two limits serve as inputs and as results: adding 1 to kMax is expected to wrap to kMin and
// not to saturate.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// An empty `target` means that the mode names no jump, which differs from a target of 0 or of -1.
struct TargetRow {
  std::string_view name;
  std::uint32_t seekMode;
  std::uint32_t x;
  std::int32_t p;
  std::int32_t s;
  std::optional<std::int32_t> target;
};

// gtest prints a failing parameter through this operator; without it the row would appear as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const TargetRow& row) { return os << row.name; }

class JumpTargetTest : public ::testing::TestWithParam<TargetRow> {};

// Comparing the optionals checks both whether there is a target and its value.
TEST_P(JumpTargetTest, RecordIndex) {
  const TargetRow& row = GetParam();
  EXPECT_EQ(JumpTarget(row.seekMode, row.x, row.p, row.s), row.target);
}

// The expected targets are x for mode 0, p + x for mode 1, p - x for mode 2 and s - x for mode 3,
// modulo 2^32 and read as signed. So 5 + 0xFFFFFFFE gives 3, and 5 - 0xFFFFFFFF gives 6. Mode
// 0x100 has a low byte of 0 but must not act as mode 0: the full 32 bits count.
INSTANTIATE_TEST_SUITE_P(
    SeekModes, JumpTargetTest,
    ::testing::Values(TargetRow{"absolute", 0, 3, 7, 9, 3},
                      TargetRow{"absolute ignores p and s", 0, 0, 7, 9, 0},
                      TargetRow{"absolute high x is negative", 0, 0xFFFFFFFFu, 7, 9, -1},
                      TargetRow{"absolute 0x80000000", 0, 0x80000000u, 7, 9, kMin},
                      TargetRow{"forward", 1, 2, 5, 9, 7},
                      TargetRow{"forward zero is the next record", 1, 0, 5, 9, 5},
                      TargetRow{"forward wraps", 1, 0xFFFFFFFEu, 5, 9, 3},
                      TargetRow{"forward past int max", 1, 1, kMax, 9, kMin},
                      TargetRow{"backward", 2, 2, 5, 9, 3},
                      TargetRow{"backward one repeats the jump", 2, 1, 5, 9, 4},
                      TargetRow{"backward all ones is p plus one", 2, 0xFFFFFFFFu, 5, 9, 6},
                      TargetRow{"backward below zero", 2, 6, 5, 9, -1},
                      TargetRow{"backward far below zero", 2, 5 + 214748365u, 5, 9, -214748365},
                      TargetRow{"from end", 3, 2, 5, 9, 7},
                      TargetRow{"from end zero is the count", 3, 0, 5, 9, 9},
                      TargetRow{"from end one is the last record", 3, 1, 5, 9, 8},
                      TargetRow{"from end below zero", 3, 10, 5, 9, -1},
                      TargetRow{"from end all ones", 3, 0xFFFFFFFFu, 5, 9, 10},
                      TargetRow{"mode 4 stays", 4, 2, 5, 9, std::nullopt},
                      TargetRow{"mode 7 stays", 7, 0, 5, 9, std::nullopt},
                      TargetRow{"mode 0x100 stays", 0x100, 0, 5, 9, std::nullopt},
                      TargetRow{"mode all ones stays", 0xFFFFFFFFu, 0, 5, 9, std::nullopt}));

struct OffsetRow {
  std::int32_t index;
  std::int32_t offset;  // negative: the seek refuses it with 131
};

// The index alone identifies a row, since each one appears once.
std::ostream& operator<<(std::ostream& os, const OffsetRow& row) { return os << row.index; }

class RecordByteOffsetTest : public ::testing::TestWithParam<OffsetRow> {};

// Only the arithmetic is tested here; no file is opened and no seek is made.
TEST_P(RecordByteOffsetTest, WrapsInThirtyTwoBits) {
  EXPECT_EQ(RecordByteOffset(GetParam().index), GetParam().offset);
}

// The offset is 10 times the index modulo 2^32, read as signed. 429496729 gives 4294967290, which
// is -6, and the next index gives 4. kMax gives 5 x 2^32 - 10, so -10, and kMin gives -5 x 2^32,
// so 0. A wrapped offset can therefore look valid.
INSTANTIATE_TEST_SUITE_P(Indexes, RecordByteOffsetTest,
                         ::testing::Values(OffsetRow{0, 0}, OffsetRow{1, 10}, OffsetRow{-1, -10},
                                           OffsetRow{214748364, 2147483640},
                                           OffsetRow{-214748364, -2147483640},
                                           OffsetRow{214748365, -2147483646},
                                           OffsetRow{429496729, -6}, OffsetRow{429496730, 4},
                                           OffsetRow{-214748365, 2147483646}, OffsetRow{kMax, -10},
                                           OffsetRow{kMin, 0}));

}  // namespace
}  // namespace zelk::machine

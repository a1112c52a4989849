// The debugger's arguments: counts, cells and records as typed, with and without the source.
#include "debugger/parse_argument.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelk::tools_test {
namespace {

using debugger::ParseCell;
using debugger::ParseNumber;
using debugger::ParseRecord;
using debugger::SourceView;

// Labels, cells and a macro whose body's label is one per use.
const SourceView& Source() {
  // Built on first use and then shared by the tests' rows; the text comes from memory whatever
  // name is asked for. The .cell lines make no records, so start is record 0 and the two uses of
  // spin are records 1 and 2, which is why again@2 gives 2.
  static const SourceView source("prog.zasm", [](const std::string&) {
    return assembler::FileText{.Ok = true,
                               .Text =
                                   ".cell n = 10\n"
                                   ".cell digit = 11\n"
                                   ".macro spin\n"
                                   "again: jmp again\n"
                                   ".endm\n"
                                   "start: mov 1, [n]\n"
                                   "       spin\n"
                                   "       spin\n",
                               .Identity = "prog",
                               .Reason = {}};
  });
  return source;
}

// The largest accepted value is 4294967295, in decimal or hex; one more is refused and does not
// wrap to 0. A prefix without digits, a sign, a leading blank or trailing letters refuse the whole
// text.
TEST(ParseArgument, Numbers) {
  EXPECT_EQ(ParseNumber("0"), 0u);
  EXPECT_EQ(ParseNumber("4294967295"), 4294967295u);
  EXPECT_EQ(ParseNumber("0xfFfFfFfF"), 4294967295u);
  for (const char* wrong : {"", "4294967296", "0x100000000", "0x", "-1", "12a", "0b1", " 1"}) {
    EXPECT_EQ(ParseNumber(wrong), std::nullopt) << wrong;
  }
}

// Cell and Error exclude each other: a row with a cell expects the error text to stay empty.
struct CellCase {
  const char* Text;
  bool WithSource;
  std::optional<std::uint32_t> Cell;
  const char* Error;  // when there is no cell
};

// Sums go from left to right: digit - n - 1 is 11 - 10 - 1 = 0, where grouping from the right
// would give 11 - (10 - 1) = 2. The range is checked on the signed result, so n - 11 is reported
// as -1 and not as a huge unsigned index.
TEST(ParseArgument, Cells) {
  const CellCase cases[] = {
      {"10", false, 10, ""},
      {" [ 0x10 ] ", false, 16, ""},
      {"65535", false, 65535, ""},
      {"65536", false, std::nullopt, "Cell 65536 is outside the cells 0 to 65535."},
      {"[]", false, std::nullopt, "Which cell? Give its index, or with --source its name."},
      {"n", false, std::nullopt, "No cell named 'n': names need --source."},
      {"n", true, 10, ""},
      {"[digit + 1]", true, 12, ""},
      {"digit - n - 1", true, 0, ""},
      {"n - 11", true, std::nullopt, "Cell -1 is outside the cells 0 to 65535."},
      {"n +", true, std::nullopt, "Cannot read the cell 'n +'."},
      {"n digit", true, std::nullopt, "Cannot read the cell 'n digit'."},
      {"start", true, std::nullopt, "'start' is a label, not a cell."},
      {"nn", true, std::nullopt, "No cell named 'nn'."},
      {"1x", true, std::nullopt, "'1x' is no number."},
  };
  for (const CellCase& c : cases) {
    // A new string for each row, so that a message from the row before cannot satisfy or spoil the
    // comparison.
    std::string error;
    // A null source stands for a debugger started without --source.
    EXPECT_EQ(ParseCell(c.Text, c.WithSource ? &Source() : nullptr, error), c.Cell) << c.Text;
    EXPECT_EQ(error, c.Error) << c.Text;
  }
}

// Records are signed 32-bit numbers, so 2147483647 is the last index that can be given.
struct RecordCase {
  const char* Text;
  bool WithSource;
  std::optional<std::int32_t> Record;
  const char* Error;
};

// Plain indices are held only to the 32-bit limit here, not to the length of a program. Names need
// the source, and its errors separate a cell used as a label, a macro's label without its use
// number, and a misspelling.
TEST(ParseArgument, Records) {
  const RecordCase cases[] = {
      {"3", false, 3, ""},
      {"L3", false, 3, ""},
      {"2147483647", false, 2147483647, ""},
      {"2147483648", false, std::nullopt, "Record 2147483648 is beyond every program file."},
      {"", false, std::nullopt, "Where? Give a record index or a label."},
      {"3x", false, std::nullopt, "'3x' is no record index."},
      {"start", false, std::nullopt, "No label 'start': labels need --source."},
      {"start", true, 0, ""},
      {"again@2", true, 2, ""},
      {"n", true, std::nullopt, "'n' is a cell, not a label."},
      {"again", true, std::nullopt,
       "No label 'again': each use of its macro has its own: again@1, again@2."},
      {"strat", true, std::nullopt, "No label 'strat'; did you mean 'start'?"},
  };
  for (const RecordCase& c : cases) {
    std::string error;
    EXPECT_EQ(ParseRecord(c.Text, c.WithSource ? &Source() : nullptr, error), c.Record) << c.Text;
    EXPECT_EQ(error, c.Error) << c.Text;
  }
}

// A source of blank and comment lines between its instructions, including a file.
const SourceView& Included() {
  static const SourceView source("main.zasm", [](const std::string& name) {
    const bool lib = name.ends_with("lib.zasm");
    return assembler::FileText{.Ok = true,
                               .Text = lib ? "; lib\nhelper: exit 2\n"
                                           : "start: mov 1, [10]\n"
                                             "\n"
                                             "; a comment\n"
                                             "loop: jmp loop\n"
                                             ".include \"lib.zasm\"\n"
                                             "; the end\n",
                               .Identity = name,
                               .Reason = {}};
  });
  return source;
}

// MovedFrom is the line that was asked for when it holds no record and a later line was taken; it
// is empty when the place was met exactly.
struct LocationCase {
  const char* Text;
  bool WithSource;
  std::optional<std::int32_t> Record;
  std::optional<int> MovedFrom;
  const char* Error;
};

TEST(ParseArgument, Locations) {
  const LocationCase cases[] = {
      {"1", false, 1, std::nullopt, ""},  // without the source a number is a record
      {"*1", false, 1, std::nullopt, ""},
      {"1", true, 0, std::nullopt, ""},  // with it, a line
      {"4", true, 1, std::nullopt, ""},
      {"2", true, 1, 2, ""},  // no record on line 2: the next line that has one
      {"*1", true, 1, std::nullopt, ""},
      {"*L1", true, 1, std::nullopt, ""},
      {"loop", true, 1, std::nullopt, ""},
      {"lib.zasm:1", true, 2, 1, ""},
      {"lib.zasm:2", true, 2, std::nullopt, ""},
      {"6", true, std::nullopt, std::nullopt, "No instruction on line 6 of main.zasm or after it."},
      {"7", true, std::nullopt, std::nullopt, "No line 7 in main.zasm: it has 6 lines."},
      {"0", true, std::nullopt, std::nullopt, "No line 0 in main.zasm: it has 6 lines."},
      {"other.zasm:1", true, std::nullopt, std::nullopt,
       "No file 'other.zasm' in the source or the files it includes."},
      {"lib.zasm:x", true, std::nullopt, std::nullopt, "'lib.zasm:x' is no FILE:LINE."},
      {"lop", true, std::nullopt, std::nullopt, "No label 'lop'; did you mean 'loop'?"},
  };
  for (const LocationCase& c : cases) {
    std::string error;
    // The result is taken apart below so that a failed parse compares as nullopt in both columns
    // and the row's text is still printed.
    const std::optional<debugger::Location> found =
        debugger::ParseLocation(c.Text, c.WithSource ? &Included() : nullptr, error);
    EXPECT_EQ(found ? std::optional(found->Record) : std::nullopt, c.Record) << c.Text;
    EXPECT_EQ(found ? found->MovedFromLine : std::nullopt, c.MovedFrom) << c.Text;
    EXPECT_EQ(error, c.Error) << c.Text;
  }
}

}  // namespace
}  // namespace zelk::tools_test

// The language server's columns: a byte of the assembler's line as the client's column in UTF-16
// code units or UTF-8 bytes, and back; and file URIs.
#include "lsp/text_position.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::lsp {
namespace {

struct ColumnCase {
  const char* Name;
  std::string Text;
  std::size_t Line;
  std::size_t Byte;       // in the assembler's line, which starts after a byte-order mark
  std::size_t Utf16;      // the client's column in code units
  std::size_t Utf8;       // and in bytes
  bool RoundTrip = true;  // whether the column reads back as Byte
  friend void PrintTo(const ColumnCase& row, std::ostream* out) { *out << row.Name; }
};

class Columns : public testing::TestWithParam<ColumnCase> {};

TEST_P(Columns, CountTheClientsUnits) {
  const ColumnCase& row = GetParam();
  const TextLines lines(row.Text);
  EXPECT_EQ(lines.ClientColumn(row.Line, row.Byte, Encoding::Utf16), row.Utf16);
  EXPECT_EQ(lines.ClientColumn(row.Line, row.Byte, Encoding::Utf8), row.Utf8);
  if (!row.RoundTrip) return;
  EXPECT_EQ(lines.ByteColumn(row.Line, row.Utf16, Encoding::Utf16), row.Byte);
  EXPECT_EQ(lines.ByteColumn(row.Line, row.Utf8, Encoding::Utf8), row.Byte);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Columns,
    testing::Values(ColumnCase{"Ascii", "mov 1, [2]", 0, 7, 7, 7},
                    // é: two bytes, one code unit.
                    ColumnCase{"TwoByteCharacter", "\xC3\xA9t\xC3\xA9 x", 0, 6, 4, 6},
                    // U+1F600: four bytes, a surrogate pair.
                    ColumnCase{"OutsideTheBasicPlane", "; \xF0\x9F\x98\x80 x", 0, 7, 5, 7},
                    ColumnCase{"TwoOutsideTheBasicPlane", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80!", 0, 8,
                               4, 8},
                    // The mark is one character of line 0 to the client, nothing to the assembler.
                    ColumnCase{"MarkOnLineZero", "\xEF\xBB\xBFmov 1", 0, 4, 5, 7},
                    ColumnCase{"MarkIsNotOnLineOne", "\xEF\xBB\xBF; a\nmov 1", 1, 4, 4, 4},
                    // A byte that begins no character counts as one, as its replacement would.
                    ColumnCase{"BrokenByte", "a\xC3 b", 0, 3, 3, 3},
                    ColumnCase{"SecondLineAfterCarriageReturn", "x\r\n\xC3\xA9y", 1, 3, 2, 3},
                    // A column past the line's end is its end.
                    ColumnCase{"PastTheEnd", "ab", 0, 9, 2, 2, false},
                    ColumnCase{"PastTheLastLine", "ab", 3, 0, 0, 0}),
    [](const testing::TestParamInfo<ColumnCase>& row) { return std::string(row.param.Name); });

// A column inside a character names its start; one past the line, its end.
TEST(Columns, ReadBackToACharactersStart) {
  const TextLines lines("\xF0\x9F\x98\x80x\xC3\xA9");
  EXPECT_EQ(lines.ByteColumn(0, 1, Encoding::Utf16), 0u);
  EXPECT_EQ(lines.ByteColumn(0, 2, Encoding::Utf16), 4u);
  EXPECT_EQ(lines.ByteColumn(0, 2, Encoding::Utf8), 0u);
  EXPECT_EQ(lines.ByteColumn(0, 6, Encoding::Utf8), 5u);
  EXPECT_EQ(lines.ByteColumn(0, 99, Encoding::Utf16), 7u);
  EXPECT_EQ(lines.ByteColumn(0, 99, Encoding::Utf8), 7u);
  // The mark's own column is before line 0's first byte.
  EXPECT_EQ(TextLines("\xEF\xBB\xBFmov").ByteColumn(0, 0, Encoding::Utf16), 0u);
}

TEST(Lines, SplitAsTheAssemblerReads) {
  const TextLines lines(
      "\xEF\xBB\xBF"
      "a\r\nb\n\nc");
  ASSERT_EQ(lines.Count(), 4u);
  EXPECT_EQ(lines.Line(0), "a");
  EXPECT_EQ(lines.Line(1), "b");
  EXPECT_EQ(lines.Line(2), "");
  EXPECT_EQ(lines.Line(3), "c");
  EXPECT_EQ(lines.Line(4), "");
  EXPECT_TRUE(lines.StartsWithMark());
  EXPECT_EQ(lines.LastLine(), 3u);
}

struct UriCase {
  const char* Name;
  const char* Uri;
  const char* Path;  // nullptr: no file URI
  friend void PrintTo(const UriCase& row, std::ostream* out) { *out << row.Name; }
};

class Uris : public testing::TestWithParam<UriCase> {};

TEST_P(Uris, NameAFileOfThisMachine) {
  std::string path;
  const bool file = PathOfUri(GetParam().Uri, path);
  ASSERT_EQ(file, GetParam().Path != nullptr);
  if (file) {
    EXPECT_EQ(path, GetParam().Path);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Uris,
    testing::Values(UriCase{"Plain", "file:///work/a.zasm", "/work/a.zasm"},
                    UriCase{"SchemeInAnyCase", "FILE:///work/a.zasm", "/work/a.zasm"},
                    UriCase{"Decoded", "file:///work/a%20b%2Ezasm", "/work/a b.zasm"},
                    UriCase{"Localhost", "file://localhost/work/a.zasm", "/work/a.zasm"},
                    UriCase{"QueryAndFragmentLeftOut", "file:///a.zasm?x#y", "/a.zasm"},
                    UriCase{"OtherMachine", "file://server/work/a.zasm", nullptr},
                    UriCase{"OtherScheme", "untitled:Untitled-1", nullptr},
                    UriCase{"NoPath", "file://", nullptr},
                    UriCase{"EncodedNul", "file:///a%00b", nullptr}),
    [](const testing::TestParamInfo<UriCase>& row) { return std::string(row.param.Name); });

TEST(Uris, EncodeEveryByteButTheUnreservedAndSlashes) {
  EXPECT_EQ(UriOfPath("/work/a b#1%.zasm"), "file:///work/a%20b%231%25.zasm");
  std::string back;
  ASSERT_TRUE(PathOfUri(UriOfPath("/work/x y~_-.zasm"), back));
  EXPECT_EQ(back, "/work/x y~_-.zasm");
}

}  // namespace
}  // namespace zelk::lsp

// ParseInteger: every accepted form, every refused form, and the value each refusal leaves.
#include "machine/parse_integer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace zelk::machine {
namespace {

struct Row {
  std::u16string text;
  std::uint32_t value;  // the stored 32-bit pattern
  bool valid;
};

std::ostream& operator<<(std::ostream& os, const Row& row) {
  os << '"';
  for (char16_t c : row.text) {
    if (c >= 0x20 && c < 0x7F) {
      os << static_cast<char>(c);
    } else {
      os << "\\u" << std::hex << static_cast<unsigned>(c) << std::dec;
    }
  }
  return os << '"';
}

class ParseIntegerTest : public ::testing::TestWithParam<Row> {};

TEST_P(ParseIntegerTest, ValueAndVerdict) {
  const Row& row = GetParam();
  const ParsedInteger parsed = ParseInteger(row.text);
  EXPECT_EQ(static_cast<std::uint32_t>(parsed.Value), row.value);
  EXPECT_EQ(parsed.Valid, row.valid);
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, ParseIntegerTest,
    ::testing::Values(Row{u"0", 0, true}, Row{u"7", 7, true}, Row{u"  -42", 0xFFFFFFD6u, true},
                      Row{u"+5", 5, true}, Row{u"007", 7, true}, Row{u"-0", 0, true},
                      Row{u"2147483647", 0x7FFFFFFFu, true}, Row{u"-2147483648", 0x80000000u, true},
                      Row{u"0002147483647", 0x7FFFFFFFu, true}, Row{u"$FF", 255, true},
                      Row{u"x1f", 31, true}, Row{u"X1F", 31, true}, Row{u"0x10", 16, true},
                      Row{u"0XfF", 255, true}, Row{u"$FFFFFFFF", 0xFFFFFFFFu, true},
                      Row{u"-$1", 0xFFFFFFFFu, true}, Row{u"$0FFFFFFFF", 0xFFFFFFFFu, true},
                      Row{u"$00000000000012", 0x12u, true}, Row{u"-$80000000", 0x80000000u, true},
                      Row{u"$80000000", 0x80000000u, true}, Row{u"+0x7fffffff", 0x7FFFFFFFu, true},
                      Row{u"   $a", 10, true},
                      // The text ends at its first NUL; what follows it is never looked at.
                      Row{std::u16string(u"12\0zz", 5), 12, true}));

INSTANTIATE_TEST_SUITE_P(
    Refused, ParseIntegerTest,
    ::testing::Values(
        // No digit at all: 0.
        Row{u"", 0, false}, Row{u"   ", 0, false}, Row{u"-", 0, false}, Row{u"+", 0, false},
        Row{u"$", 0, false}, Row{u"0x", 0, false}, Row{u"-$", 0, false}, Row{u"--5", 0, false},
        Row{u"+-5", 0, false}, Row{u"- 5", 0, false}, Row{u"\t5", 0, false}, Row{u"abc", 0, false},
        Row{std::u16string(u"\0"
                           u"5",
                           2),
            0, false},
        // A digit before the break: the value so far, without the sign.
        Row{u"12 ", 12, false}, Row{u"-12x", 12, false}, Row{u"1 2", 1, false},
        Row{u"00x7", 0, false}, Row{u"5\t", 5, false}, Row{u"12\r", 12, false},
        Row{u"$1g", 1, false}, Row{u"0x1G", 1, false}, Row{u"12a", 12, false},
        Row{u"99999999999", 999999999, false}, Row{u"2147483648", 0x80000000u, false},
        Row{u"4294967295", 429496729, false},
        // The negation comes before the range test.
        Row{u"-2147483649", 2147483647, false}, Row{u"$100000000", 0x10000000u, false},
        Row{u"$123456789", 0x12345678u, false},
        // Every character counts as a whole code unit: a fullwidth digit is no digit.
        Row{u"\xFF11", 0, false}, Row{u"1\x0131", 1, false}));

}  // namespace
}  // namespace zelk::machine

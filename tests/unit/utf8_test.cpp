// The UTF-8 codec: what each byte sequence decodes to, and how far; what each code encodes to.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::platform {
namespace {

// Checks the UTF-8 codec one character at a time. A table row holds a byte string and the code and
// length expected for each character in it; the parameterized test decodes from the front, cuts
// off the bytes taken and collects the pairs until the text is empty. Separate tests cover the
// empty text, which that loop never passes on, and the encoder.
struct Decoding {
  const char* Name;
  std::string Bytes;
  // Each character in turn: its code (U+FFFD when invalid) and how many bytes it took.
  std::vector<std::pair<char32_t, std::size_t>> Characters;
};

class DecodeUtf8Test : public ::testing::TestWithParam<Decoding> {};

TEST_P(DecodeUtf8Test, TakesEachMaximalInvalidSubsequenceAsOneReplacement) {
  std::string_view text = GetParam().Bytes;
  std::vector<std::pair<char32_t, std::size_t>> got;
  while (!text.empty()) {
    const DecodedCharacter c = DecodeUtf8(text);
    // An assertion that ends the test, since a length of 0 would remove nothing below and the loop
    // would run for ever.
    ASSERT_GE(c.Length, 1u);
    // U+FFFD alone does not mean invalid input: the bytes EF BF BD are its proper encoding and
    // must decode as valid.
    EXPECT_EQ(c.Valid, c.Code != kReplacementCharacter || text.starts_with("\xEF\xBF\xBD"));
    got.emplace_back(c.Code, c.Length);
    text.remove_prefix(c.Length);
  }
  EXPECT_EQ(got, GetParam().Characters);
}

using namespace std::string_literals;
constexpr char32_t R = kReplacementCharacter;

// The lengths show where decoding resumes. F0 9F 98 at the end is one replacement of 3 bytes; E2
// 82 before z is one of 2, and z survives. E0 80 AF gives three of 1 byte, because E0 must be
// followed by A0 to BF and neither later byte can start a character.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUtf8Test,
    ::testing::Values(
        Decoding{"AsciiAndNul", "a\0"s, {{U'a', 1}, {0, 1}}},
        Decoding{"EachLength",
                 "\xC2\xA0\xE2\x82\xAC\xF0\x9F\x98\x80",
                 {{0xA0, 2}, {0x20AC, 3}, {0x1F600, 4}}},
        Decoding{"Extremes", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF", {{0xFFFF, 3}, {0x10FFFF, 4}}},
        Decoding{"ReplacementCharacterItself", "\xEF\xBF\xBD", {{R, 3}}},
        Decoding{"StrayContinuations", "\x80\xBF", {{R, 1}, {R, 1}}},
        Decoding{"OverlongTwoByteLeads", "\xC0\xAF\xC1\xBF", {{R, 1}, {R, 1}, {R, 1}, {R, 1}}},
        Decoding{"OverlongThreeByte", "\xE0\x80\xAF", {{R, 1}, {R, 1}, {R, 1}}},
        Decoding{"OverlongFourByte", "\xF0\x8F\xBF\xBF", {{R, 1}, {R, 1}, {R, 1}, {R, 1}}},
        Decoding{"EncodedSurrogates",
                 "\xED\xA0\x80\xED\xBF\xBF",
                 {{R, 1}, {R, 1}, {R, 1}, {R, 1}, {R, 1}, {R, 1}}},
        Decoding{"AboveU10FFFF", "\xF4\x90\x80\x80", {{R, 1}, {R, 1}, {R, 1}, {R, 1}}},
        Decoding{"LeadsThatStartNothing", "\xF5\xF8\xFE\xFF", {{R, 1}, {R, 1}, {R, 1}, {R, 1}}},
        Decoding{"TruncatedAtTheEnd", "\xF0\x9F\x98", {{R, 3}}},
        Decoding{"TruncatedBeforeAscii", "\xE2\x82z", {{R, 2}, {U'z', 1}}},
        Decoding{"TruncatedBeforeAnotherLead", "\xF0\x9F\xC3\xBC", {{R, 2}, {0xFC, 2}}}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(DecodeUtf8, TakesNothingFromAnEmptyText) {
  const DecodedCharacter c = DecodeUtf8("");
  EXPECT_EQ(c.Length, 0u);
  EXPECT_FALSE(c.Valid);
}

TEST(AppendUtf8, EncodesEachLengthAndReplacesWhatHasNoForm) {
  std::string out;
  // The codes sit on the edges between lengths: 7FF is the last with two bytes (DF BF), 800 the
  // first with three (E0 A0 80), 10000 the first with four (F0 90 80 80).
  for (const char32_t code : {U'A', U'\0', char32_t{0x7FF}, char32_t{0x800}, char32_t{0xFFFF},
                              char32_t{0x10000}, char32_t{0x10FFFF}}) {
    AppendUtf8(out, code);
  }
  EXPECT_EQ(out, "A\0\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"s);
  out.clear();
  // A lone surrogate and a value past the last code point have no UTF-8 form.
  for (const char32_t code : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    AppendUtf8(out, code);
  }
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zelk::platform

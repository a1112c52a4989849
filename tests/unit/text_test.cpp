// Narrow text (UTF-8) to UTF-16 and back: replacement of invalid input, NUL as a character.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::platform {
namespace {

// Checks both conversion directions between UTF-8 and UTF-16. Each row of a table gives a byte
// string and the UTF-16 it must decode to, and one parameterized test runs them. Plain tests cover
// the way back, for whole strings and for single units appended one by one, and a last loop sends
// BMP characters through both directions.
struct Decoding {
  const char* name;
  std::string narrow;
  std::u16string wide;
};

class NarrowToWideTest : public ::testing::TestWithParam<Decoding> {};

TEST_P(NarrowToWideTest, ReplacesEachMaximalInvalidSubsequenceOnce) {
  EXPECT_EQ(NarrowToWide(GetParam().narrow), GetParam().wide);
}

using namespace std::string_literals;

// ED may only be followed by 80 to 9F, so in ED A0 80 no byte continues another and each gets its
// own U+FFFD, while E2 82 is a good start cut short and gets one. Some literals are split because
// a hex escape takes every hex digit after it: "\xBC" followed directly by "f" would read as one
// escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, NarrowToWideTest,
    ::testing::Values(Decoding{"Ascii", "Hi", u"Hi"},
                      Decoding{"NulIsACharacter", "a\0b"s, u"a\0b"s},
                      Decoding{"TwoBytes",
                               "pr\xC3\xBC"
                               "fung",
                               u"prüfung"},
                      Decoding{"ThreeBytes", "\xE2\x82\xAC", u"\u20AC"},
                      Decoding{"FourBytesBecomeAPair", "\xF0\x9F\x98\x80", u"\U0001F600"},
                      Decoding{"LoneContinuation", "\x80", u"\uFFFD"},
                      Decoding{"OverlongLeadAndItsContinuation", "\xC0\x80", u"\uFFFD\uFFFD"},
                      Decoding{"TruncatedThreeByteIsOne", "\xE2\x82", u"\uFFFD"},
                      Decoding{"TruncatedBeforeAscii",
                               "\xE2\x82"
                               "A",
                               u"\uFFFD"
                               "A"},
                      Decoding{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                      Decoding{"AboveUnicode", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      Decoding{"OverlongFourByte", "\xF0\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      Decoding{"InvalidLeadBytes", "\xF5\xFF", u"\uFFFD\uFFFD"},
                      Decoding{"TruncatedFourByteThenValid",
                               "\xF0\x9F\x98"
                               "\xC3\xBC",
                               u"\uFFFDü"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(WideToNarrow, PairsCombineAndLoneHalvesAreReplaced) {
  EXPECT_EQ(WideToNarrow(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // The high half finds no low half after it: it becomes EF BF BD, and the x that follows must not
  // be swallowed.
  EXPECT_EQ(WideToNarrow(u"\xD83D"
                         "x"),
            "\xEF\xBF\xBD"
            "x");
  EXPECT_EQ(WideToNarrow(u"\xDE00"), "\xEF\xBF\xBD");
  EXPECT_EQ(WideToNarrow(u"Fehler bei Bereichsprüfung"),
            "Fehler bei Bereichspr\xC3\xBC"
            "fung");
  // Without the s suffix both literals would end at the NUL and the test would compare two empty
  // strings.
  EXPECT_EQ(WideToNarrow(u"\0"s), "\0"s);
}

TEST(AppendNarrowChar, ConvertsEachUnitOnItsOwn) {
  std::string out;
  for (char16_t unit : u"\U0001F600\u20AC\u00FFA") {
    // The range is the literal's array, so its terminating 0 comes round as a last unit and is
    // skipped.
    if (unit != 0) AppendNarrowChar(out, unit);
  }
  // The two halves of the pair do not combine.
  EXPECT_EQ(out,
            "\xEF\xBF\xBD\xEF\xBF\xBD\xE2\x82\xAC\xC3\xBF"
            "A");
}

TEST(RoundTrip, EveryBmpCharacterOutsideTheSurrogatesSurvives) {
  // The counter is wider than char16_t, which would wrap from 0xFFFF to 0 and never end the loop.
  for (char32_t c = 0; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::u16string wide(1, static_cast<char16_t>(c));
    ASSERT_EQ(NarrowToWide(WideToNarrow(wide)), wide) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace zelk::platform

// zelk-test's pure parts: the match modes, the first difference as shown, cell keys and the
// text that goes into XML.
#include "grader/match_output.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "grader/report_formats.h"
#include "grader/suite.h"

namespace zelk::tools_test {
namespace {

using grader::MatchMode;

grader::Case CaseOf(MatchMode mode, std::string expected) {
  grader::Case c;
  c.Match = mode;
  c.Output = std::move(expected);
  c.ChecksOutput = true;
  if (mode == MatchMode::Regex) {
    c.Patterns = std::get<std::vector<grader::LinePattern>>(grader::CompilePatterns(c.Output));
  }
  return c;
}

TEST(MatchOutput, EachModePassesAndFails) {
  struct Row {
    MatchMode Mode;
    std::string Expected;
    std::string Output;
    bool Passes;
  };
  const Row rows[] = {
      {MatchMode::Exact, "Sum: 42\r\n", "Sum: 42\r\n", true},
      {MatchMode::Exact, "Sum: 42\r\n", "Sum: 42\n", false},
      {MatchMode::Exact, "Sum: 42", "Sum: 42\r\n", false},
      // CR LF is LF, trailing blanks and empty lines at the end do not count; inner ones do.
      {MatchMode::Lines, "a\nb\n", "a \r\nb\t\r\n\r\n", true},
      {MatchMode::Lines, "a\nb", "a\r\n\r\nb\r\n", false},
      {MatchMode::Lines, "a\nb", " a\r\nb\r\n", false},
      {MatchMode::IgnoreCase, "SUM: 42", "sum: 42", true},
      {MatchMode::IgnoreCase, "Summe: \xC3\x84", "summe: \xC3\xA4", false},  // ASCII only
      {MatchMode::Contains, "42", "Sum: 42\r\n", true},
      {MatchMode::Contains, "43", "Sum: 42\r\n", false},
      // Each line matches its pattern whole.
      {MatchMode::Regex, "Sum: -?[0-9]+\n[a-z]+", "Sum: -17\r\nok\r\n", true},
      {MatchMode::Regex, "Sum: [0-9]+", "The Sum: 17\r\n", false},
      {MatchMode::Regex, "Sum: [0-9]+", "Sum: 17\r\nmore\r\n", false},
      {MatchMode::Regex, "a\nb", "a\r\n", false},
      // Runs of blanks and line ends are one separator; those at either end do not count.
      {MatchMode::Words, "1 2\n3", "  1\t\t2\r\n\r\n3 \r\n", true},
      {MatchMode::Words, "", " \r\n", true},
      {MatchMode::Words, "1 2 3", "1 23", false},
      {MatchMode::Words, "1 2", "1 2 3", false},
      {MatchMode::Words, "Sum", "sum", false},
  };
  for (const Row& row : rows) {
    const grader::Case c = CaseOf(row.Mode, row.Expected);
    EXPECT_EQ(!grader::MatchOutput(c, row.Output).has_value(), row.Passes)
        << grader::MatchModeName(row.Mode) << " " << grader::Visible(row.Expected) << " / "
        << grader::Visible(row.Output);
  }
}

// With RE2 a line of any length is matched, and a nested repetition against a line it does not
// match answers at once; without it, long lines are refused unmatched.
TEST(MatchOutput, RegexLinesOfAnyLength) {
  const grader::Case c = CaseOf(MatchMode::Regex, "x*");
  if (const auto longest = grader::LinePattern::kLongestMatchedLine) {
    EXPECT_FALSE(grader::MatchOutput(c, std::string(*longest, 'x')));
    EXPECT_EQ(grader::MatchOutput(c, std::string(*longest + 1, 'x')),
              "line 1: expected a line matching \"x*\", got a line of 1001 bytes (a regex is "
              "matched against lines up to 1000 bytes)");
    return;
  }
  EXPECT_FALSE(grader::MatchOutput(c, std::string(1 << 20, 'x')));
  const grader::Case nested = CaseOf(MatchMode::Regex, "(a*)*b");
  EXPECT_TRUE(grader::MatchOutput(nested, std::string(10'000, 'a')));
  EXPECT_FALSE(grader::MatchOutput(nested, std::string(10'000, 'a') + "b"));
}

TEST(MatchOutput, RegexIsUtf8) {
  // The C++ library's engine, where there is no RE2, matches bytes.
  if (!grader::LinePattern::kLinear) GTEST_SKIP() << "matched by bytes without RE2";
  const grader::Case c = CaseOf(MatchMode::Regex, "Summe: .");
  EXPECT_FALSE(grader::MatchOutput(c, "Summe: \xC3\xA4"));
  // A byte that is not UTF-8 is no character.
  EXPECT_TRUE(grader::MatchOutput(c, "Summe: \xFF"));
}

TEST(MatchOutput, WordsNameTheFirstWordThatDiffersAndItsLine) {
  const grader::Case c = CaseOf(MatchMode::Words, "Sum: 42\nbye");
  EXPECT_EQ(grader::MatchOutput(c, "Sum:\r\n41 bye"),
            R"(word 2 (line 2): expected "42", got "41")");
  EXPECT_EQ(grader::MatchOutput(c, "Sum: 42"),
            R"(word 3: expected "bye", got the end of the output)");
  EXPECT_EQ(grader::MatchOutput(c, "Sum: 42 bye \x1B"),
            R"(word 4 (line 1): expected the end of the output, got "\x1B")");
}

TEST(Points, TextAndTotals) {
  EXPECT_EQ(grader::PointsText(2), "2");
  EXPECT_EQ(grader::PointsText(0.5), "0.5");
  EXPECT_EQ(grader::PointsText(1e9), "1000000000");
  EXPECT_EQ(grader::PointsText(grader::PointsTotal(0.1 + 0.2)), "0.3");
  EXPECT_EQ(grader::PointsText(1.0 / 3), "0.3333333333333333");
}

TEST(MatchOutput, PatternsThatDoNotCompileNameTheirLine) {
  const auto compiled = grader::CompilePatterns("ok\n[a-");
  ASSERT_TRUE(std::holds_alternative<grader::PatternError>(compiled));
  EXPECT_EQ(std::get<grader::PatternError>(compiled).Line, 2u);
}

TEST(FirstDifference, PositionAndBothSidesVisible) {
  struct Row {
    std::string Expected;
    std::string Actual;
    std::optional<std::string> Said;
  };
  const Row rows[] = {
      {"Sum: 42\r\n", "Sum: 42\r\n", std::nullopt},
      {"Sum: 42\r\n", "Sum: 41\r\n",
       R"(line 1, column 7: expected "Sum: 42\r\n", got "Sum: 41\r\n")"},
      // Line ends are where outputs differ most often.
      {"a\r\nb\r\n", "a\nb\n", R"(line 1, column 2: expected "a\r\n", got "a\n")"},
      {"a\r\nb\r\n", "a\r\nc\r\n", R"(line 2, column 1: expected "b\r\n", got "c\r\n")"},
      {"a\r\nb\r\n", "a\r\n", R"(line 2, column 1: expected "b\r\n", got the end of the output)"},
      {"a", "a\r\nmore", R"(line 1, column 2: expected the end of the output, got "a\r\n")"},
      // Control bytes, quotes and broken UTF-8 shown; UTF-8 kept. Columns count bytes.
      {"\xC3\xA4\x01", "\xC3\xA4\"\xFF",
       "line 1, column 3: expected \"\xC3\xA4\\x01\", got \"\xC3\xA4\\\"\\xFF\""},
      // A long line: a little before the difference, and a cut after it.
      {std::string(30, 'x') + "a" + std::string(70, 'y'), std::string(30, 'x') + "b",
       "line 1, column 31: expected ...\"" + std::string(20, 'x') + "a" + std::string(59, 'y') +
           "\"..., got ...\"" + std::string(20, 'x') + "b\""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(grader::FirstDifference(row.Expected, row.Actual), row.Said)
        << grader::Visible(row.Expected);
  }
  EXPECT_EQ(grader::FirstDifference("Sum", "SUM", true), std::nullopt);
}

TEST(Visible, WhatATerminalWouldHideOrActOnIsWrittenOut) {
  EXPECT_EQ(grader::Visible("\x1B[2J\x7F"), R"("\x1B[2J\x7F")");
  // C1, a bidirectional override and a byte-order mark; other characters stay.
  EXPECT_EQ(grader::Visible("\xC2\x85\xE2\x80\xAE\xEF\xBB\xBF\xE2\x82\xAC"),
            "\"\\xC2\\x85\\xE2\\x80\\xAE\\xEF\\xBB\\xBF\xE2\x82\xAC\"");
}

TEST(CellKey, IndicesAndRanges) {
  using Range = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(grader::ParseCellKey("200"), Range(200, 200));
  EXPECT_EQ(grader::ParseCellKey("0"), Range(0, 0));
  EXPECT_EQ(grader::ParseCellKey("65535"), Range(65535, 65535));
  EXPECT_EQ(grader::ParseCellKey("300..302"), Range(300, 302));
  EXPECT_EQ(grader::ParseCellKey("7..7"), Range(7, 7));
  for (const char* wrong : {"", "65536", "-1", "+1", "0x10", " 1", "1 ", "3..2", "1..", "..2",
                            "1...3", "1..2..3", "1..65536", "a", "000001"}) {
    EXPECT_EQ(grader::ParseCellKey(wrong), std::nullopt) << wrong;
  }
}

TEST(XmlText, MarkupReferencedAndWhatXmlCannotHoldShown) {
  EXPECT_EQ(grader::XmlText("<a & 'b'>\"c\""), "&lt;a &amp; &apos;b&apos;&gt;&quot;c&quot;");
  EXPECT_EQ(grader::XmlText("\t\r\n"), "&#9;&#13;&#10;");
  EXPECT_EQ(grader::XmlText(std::string("\x00\x01\x1F", 3)), "\\x00\\x01\\x1F");
  EXPECT_EQ(grader::XmlText("\xC3\xA4\xE2\x82\xAC"), "\xC3\xA4\xE2\x82\xAC");
  EXPECT_EQ(grader::XmlText("\xFF\xC3"), "\\xFF\\xC3");
  EXPECT_EQ(grader::XmlText("\xEF\xBF\xBF"), "\\xEF\\xBF\\xBF");  // U+FFFF
}

}  // namespace
}  // namespace zelk::tools_test

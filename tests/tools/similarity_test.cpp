// zelk-similar's library: the tokens that records become, the k-grams' hashes and winnowing, and
// the pairs that the comparison finds, left-out code included.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/assemble.h"
#include "similar/compare.h"
#include "similar/fingerprint.h"
#include "similar/normalise.h"
#include "tools_test_support.h"

namespace zelk::tools_test {
namespace {

using similar::Shape;
using similar::Token;

struct Assembled {
  std::vector<TZELKInstruction> Records;
  std::vector<int> Lines;
};

Assembled AssembleRecords(std::string_view source) {
  const assembler::AssemblyResult result =
      assembler::Assemble(source, assembler::RecordPlaces::Kept);
  EXPECT_TRUE(result.Errors.empty()) << ErrorsText(result.Errors);
  Assembled out;
  for (std::size_t at = 0; at + machine::RecordSize <= result.Bytes.size();
       at += machine::RecordSize) {
    out.Records.push_back(
        machine::DecodeInstruction(std::span<const std::uint8_t, machine::RecordSize>(
            result.Bytes.data() + at, machine::RecordSize)));
    out.Lines.push_back(result.Map.Records[out.Records.size() - 1].Where.Line);
  }
  return out;
}

std::vector<Token> TokensOf(std::string_view source) {
  const Assembled a = AssembleRecords(source);
  return similar::Normalise(a.Records, a.Lines);
}

// A token as "MNEMONIC shape shape [cells] @first-last", for rows that read as the code does.
std::string Describe(const Token& token) {
  if (token.Kind == similar::kConstantsKind) {
    return "constants @" + std::to_string(token.FirstLine) + "-" + std::to_string(token.LastLine);
  }
  static constexpr const char* kShapes[] = {"-", "value", "cell", "indirect", "depth"};
  std::string text(machine::LookUpOpCode(static_cast<std::uint8_t>(token.Kind >> 8))->Mnemonic);
  text += std::string(" ") + kShapes[(token.Kind >> 4) & 0xF] + " " + kShapes[token.Kind & 0xF];
  for (std::uint8_t c = 0; c < token.CellCount; ++c) text += " " + std::to_string(token.Cells[c]);
  return text + " @" + std::to_string(token.FirstLine);
}

std::vector<std::string> Described(std::string_view source) {
  std::vector<std::string> out;
  for (const Token& token : TokensOf(source)) out.push_back(Describe(token));
  return out;
}

struct NormaliseRow {
  const char* Name;
  const char* Source;
  std::vector<std::string> Tokens;
};

class Normalising : public testing::TestWithParam<NormaliseRow> {};

TEST_P(Normalising, ReducesOperandsToShapes) {
  EXPECT_EQ(Described(GetParam().Source), GetParam().Tokens);
}

INSTANTIATE_TEST_SUITE_P(
    Similar, Normalising,
    testing::Values(
        NormaliseRow{"CellsAndValues",
                     "mov [3], [4]\nadd [4], 7\nsub [4], [3]\n",
                     {"MOV cell cell 3 4 @1", "ADD cell value 4 @2", "SUB cell cell 4 3 @3"}},
        // A lone immediate MOV keeps its cell; a run of them, a text's above all, is data.
        NormaliseRow{
            "ConstantsRun",
            "mov 5, [9]\nprint [9]\n.string [100], \"Hi\"\nmov 1, [7]\nexit 0\n",
            {"MOV value cell 9 @1", "PRINT cell - 9 @2", "constants @3-4", "EXIT value - @5"}},
        // Seek modes are not looked at: jne loop and jne loop, backward are one token.
        NormaliseRow{"JumpsIgnoreSeekModeAndTarget",
                     "top: jne top, backward\njmp top\njmp [6]\nje 99, fromend\n",
                     {"JNE value - @1", "JMP value - @2", "JMP cell - 6 @3", "JE value - @4"}},
        NormaliseRow{"StackDepthCellIsNotAName",
                     "cmp [255], [13]\nmov [255], [4]\n",
                     {"CMP depth cell 13 @1", "MOV depth cell 4 @2"}},
        // Each operand as its instruction reads it, whatever the Mode byte says.
        NormaliseRow{"OperandUses",
                     "readint [[5]]\nreadint [5]\npop\npop [2]\nprint [8]\nreadstr [4]\n",
                     {"READINT indirect - 5 @1", "READINT cell - 5 @2", "POP - - @3",
                      "POP cell - 2 @4", "PRINT cell - 8 @5", "READSTR cell - 4 @6"}},
        // No-operation codes do nothing: dropped, also inside a run of constants.
        NormaliseRow{"NoOperationsDropped",
                     "mov 1, [1]\n.record 0x77, 0, 0, 0\nmov 2, [2]\n.record 5, 0, 0, 0\nexit 0\n",
                     {"constants @1-3", "EXIT value - @5"}},
        // Nor do these instructions: padding that changes no cell, flag or stack.
        NormaliseRow{"InstructionsThatDoNothingDropped",
                     "add [1], 0\nsub [1], 0\nxor [1], 0\nmul [1], 1\ndiv [1], 1\nmov [1], [1]\n"
                     ".record 0x01, 0, 0, 1\n.record 0x04, 0, 0, 1\n.record 0x01, 0, 5, 4\n"
                     ".record 0x03, 0xD0, 5, 9\nmov 3, [2]\nadd [1], 0\nmov 4, [3]\nexit 0\n",
                     {"constants @11-13", "EXIT value - @14"}},
        // Their near neighbours do something and stay.
        NormaliseRow{"InstructionsThatDoSomethingKept",
                     "add [1], 1\nmul [1], 0\ndiv [1], 2\nmov [1], [2]\nadd [1], [2]\n"
                     "jmp 7, forward\njmp 0\n.record 0x01, 0xD0, 0, 1\ncmp [1], [1]\n",
                     {"ADD cell value 1 @1", "MUL cell value 1 @2", "DIV cell value 1 @3",
                      "MOV cell cell 1 2 @4", "ADD cell cell 1 2 @5", "JMP value - @6",
                      "JMP value - @7", "JMP cell - 0 @8", "CMP cell cell 1 1 @9"}}),
    [](const testing::TestParamInfo<NormaliseRow>& row) { return row.param.Name; });

struct HashRow {
  const char* Name;
  const char* Left;
  const char* Right;
  bool Equal;  // whether every k-gram hash is the same
};

class KGrams : public testing::TestWithParam<HashRow> {};

TEST_P(KGrams, SeeThroughCheapChangesOnly) {
  const std::vector<std::uint64_t> left = similar::KGramHashes(TokensOf(GetParam().Left), 3);
  const std::vector<std::uint64_t> right = similar::KGramHashes(TokensOf(GetParam().Right), 3);
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left == right, GetParam().Equal);
}

constexpr const char* kLoop =
    ".cell n = 10\n.cell z = 11\nmov 0, [z]\nmov 5, [n]\nloop: sub [n], 1\n"
    "cmp [n], [z]\njne loop, backward\nadd [n], [z]\nexit [n]\n";

INSTANTIATE_TEST_SUITE_P(
    Similar, KGrams,
    testing::Values(
        HashRow{"Identical", kLoop, kLoop, true},
        HashRow{"NamesCommentsLayoutAndCellsRenamed", kLoop,
                "; mine\n.cell count = 900\n.cell nothing = 17 ; zero\n\n  mov 0,[nothing]\n"
                "\tmov 5, [count]\nagain:\n sub [count], 1\ncmp [count],[nothing]\n"
                "jne again\nadd [count], [nothing]\nexit [count]\n",
                true},
        HashRow{"ConstantsChanged", kLoop,
                ".cell n = 10\n.cell z = 11\nmov 7, [z]\nmov 9, [n]\nloop: sub [n], 3\n"
                "cmp [n], [z]\njne loop\nadd [n], [z]\nexit [n]\n",
                true},
        // The pattern of cells is kept: [n] and [z] swapped in one place is another program.
        HashRow{"CellPatternChanged", kLoop,
                ".cell n = 10\n.cell z = 11\nmov 0, [z]\nmov 5, [n]\nloop: sub [n], 1\n"
                "cmp [n], [n]\njne loop, backward\nadd [n], [z]\nexit [n]\n",
                false},
        HashRow{"InstructionChanged", kLoop,
                ".cell n = 10\n.cell z = 11\nmov 0, [z]\nmov 5, [n]\nloop: add [n], 1\n"
                "cmp [n], [z]\njne loop, backward\nadd [n], [z]\nexit [n]\n",
                false}),
    [](const testing::TestParamInfo<HashRow>& row) { return row.param.Name; });

TEST(Similar, KGramHashesNeedKTokens) {
  const std::vector<Token> tokens = TokensOf("exit 0\nexit 1\n");
  EXPECT_TRUE(similar::KGramHashes(tokens, 3).empty());
  EXPECT_EQ(similar::KGramHashes(tokens, 2).size(), 1u);
  EXPECT_EQ(similar::KGramHashes(tokens, 1).size(), 2u);
}

struct WinnowRow {
  const char* Name;
  std::vector<std::uint64_t> Hashes;
  std::size_t Window;
  std::vector<similar::Fingerprint> Chosen;
};

class Winnowing : public testing::TestWithParam<WinnowRow> {};

TEST_P(Winnowing, ChoosesEachWindowsLeast) {
  EXPECT_EQ(similar::Winnow(GetParam().Hashes, GetParam().Window), GetParam().Chosen);
}

constexpr std::uint64_t kOut = similar::kLeftOut;

INSTANTIATE_TEST_SUITE_P(
    Similar, Winnowing,
    testing::Values(
        WinnowRow{"LeastOfEachWindowOnce", {5, 3, 4, 1, 2}, 2, {{3, 1}, {1, 3}}},
        WinnowRow{"RightmostOfEqualLeast", {2, 2, 2}, 2, {{2, 1}, {2, 2}}},
        WinnowRow{"LeastStaysWhileInTheWindow", {9, 1, 8, 7, 6, 5}, 3, {{1, 1}, {6, 4}, {5, 5}}},
        WinnowRow{"FewerThanAWindowIsOne", {7, 4, 6}, 4, {{4, 1}}},
        WinnowRow{"LeftOutNeverChosen", {kOut, kOut, 9, kOut}, 2, {{9, 2}}},
        WinnowRow{"AllLeftOut", {kOut, kOut}, 1, {}}, WinnowRow{"Empty", {}, 4, {}}),
    [](const testing::TestParamInfo<WinnowRow>& row) { return row.param.Name; });

// Whatever surrounds it, a run of window + k - 1 shared tokens gives both a fingerprint.
TEST(Similar, SharedRunOfWindowPlusKTokensIsAlwaysFingerprinted) {
  const std::string shared =
      "sub [1], [2]\nmul [2], 3\ncmp [1], [2]\njne 0\nadd [3], [1]\n"
      "xor [3], [3]\npush [1]\npop [2]\n";  // 8 = 4 + 5 - 1 tokens
  const std::string fillers[] = {"print [4]\n", "readint [5]\n", "exit [6]\n", "div [7], 2\n"};
  for (int before = 0; before < 4; ++before) {
    std::string left;
    std::string right;
    for (int i = 0; i < before; ++i) left += fillers[i];
    for (int i = 3; i >= before; --i) right += fillers[i];
    const auto prints = [](const std::string& source) {
      std::vector<std::uint64_t> hashes;
      for (const similar::Fingerprint& f :
           similar::Winnow(similar::KGramHashes(TokensOf(source), 5), 4)) {
        hashes.push_back(f.Hash);
      }
      return hashes;
    };
    const std::vector<std::uint64_t> a = prints(left + shared + right);
    const std::vector<std::uint64_t> b = prints(right + shared + left);
    const bool common = std::any_of(a.begin(), a.end(), [&](std::uint64_t h) {
      return std::find(b.begin(), b.end(), h) != b.end();
    });
    EXPECT_TRUE(common) << before;
  }
}

// Three programs of unrelated code, and a block of starter code to put in them.
constexpr const char* kFirst =
    "mov 0, [1]\nreadint [2]\nadd [1], [2]\ncmp [2], [0]\njne 2, backward\nprint [1]\n"
    "mul [1], 2\nexit [1]\n";
constexpr const char* kSecond =
    "readstr [4]\npop [5]\nprintln [5]\nsub [4], 1\ncmp [4], [255]\nje 0, fromend\njmp 0\n"
    "xor [6], [6]\nexit 3\n";
constexpr const char* kThird =
    "push [9]\npush [8]\ndiv [9], [8]\nmov [9], [7]\nprint [7]\ncmp [7], [8]\nje 1\n"
    "mul [8], [8]\nexit [7]\n";
constexpr const char* kStarter =
    "mov [20], [21]\ndiv [21], 10\nmov [21], [22]\nmul [22], 10\nsub [20], [22]\n"
    "add [20], 48\npush [20]\nmov [21], [20]\ncmp [20], [23]\njne 0\n";

std::vector<std::vector<Token>> Programs(std::initializer_list<std::string> sources) {
  std::vector<std::vector<Token>> programs;
  for (const std::string& source : sources) programs.push_back(TokensOf(source));
  return programs;
}

std::string Summary(const std::vector<similar::Pair>& pairs) {
  std::string text;
  for (const similar::Pair& p : pairs) {
    char score[16];
    std::snprintf(score, sizeof score, "%.3f", p.Similarity);
    text += std::to_string(p.A) + "~" + std::to_string(p.B) + " " + score;
    for (const similar::Match& m : p.Matches) {
      text += " [" + std::to_string(m.A.First) + "-" + std::to_string(m.A.Last) + "|" +
              std::to_string(m.B.First) + "-" + std::to_string(m.B.Last) + "]";
    }
    text += ";";
  }
  return text;
}

TEST(Similar, UnrelatedProgramsAreNoPair) {
  similar::Parameters all;
  all.Threshold = 0;
  EXPECT_EQ(Summary(similar::ComparePrograms(Programs({kFirst, kSecond, kThird}), {}, all)), "");
}

TEST(Similar, RenamedCopyScoresOneWithItsLines) {
  // The copy: other cells, two blank lines and a comment line before it, a no-operation inside.
  const std::string copy = std::string("\n; mine\n\n") +
                           "mov 0, [41]\nreadint [42]\nadd [41], [42]\n.record 0x77, 0, 0, 0\n"
                           "cmp [42], [40]\njne 2, backward\nprint [41]\nmul [41], 2\nexit [41]\n";
  EXPECT_EQ(Summary(similar::ComparePrograms(Programs({kSecond, kFirst, copy}), {})),
            "1~2 1.000 [1-8|4-12];");
}

TEST(Similar, PairsComeMostSimilarFirst) {
  const std::string half = std::string(kStarter) + kSecond;
  const std::string otherHalf = std::string(kStarter) + kThird;
  similar::Parameters all;
  all.Threshold = 0;
  EXPECT_EQ(Summary(similar::ComparePrograms(Programs({half, kFirst, otherHalf, kFirst}), {}, all)),
            "1~3 1.000 [1-8|1-8];0~2 0.526 [1-10|1-10];");
}

TEST(Similar, SharedPartScoresItsShareAndShowsWhere) {
  // Both hold the starter's 10 instructions (lines 1-10) beside 8 and 9 of their own.
  similar::Parameters all;
  all.Threshold = 0;
  const std::vector<std::vector<Token>> programs =
      Programs({std::string(kStarter) + kFirst, std::string(kStarter) + kSecond});
  EXPECT_EQ(Summary(similar::ComparePrograms(programs, {}, all)), "0~1 0.541 [1-10|1-10];");
  // 20 of 37 tokens; the threshold is met from the rounded value up.
  similar::Parameters above;
  above.Threshold = 0.541;
  EXPECT_EQ(similar::ComparePrograms(programs, {}, above).size(), 1u);
  above.Threshold = 0.542;
  EXPECT_EQ(similar::ComparePrograms(programs, {}, above).size(), 0u);
  // Given as the starter, the shared code is left out, and with it the pair.
  EXPECT_EQ(Summary(similar::ComparePrograms(programs, Programs({kStarter}), all)), "");
}

TEST(Similar, CodeCommonToMostIsLeftOut) {
  const std::string a = std::string(kStarter) + kFirst;
  const std::string b = std::string(kStarter) + kSecond;
  const std::string c = std::string(kStarter) + kThird;
  similar::Parameters all;
  all.Threshold = 0;
  // Three of three hold it: left out. Two of two, or two of three, are not "most".
  EXPECT_EQ(Summary(similar::ComparePrograms(Programs({a, b, c}), {}, all)), "");
  EXPECT_EQ(similar::ComparePrograms(Programs({a, b}), {}, all).size(), 1u);
  EXPECT_EQ(similar::ComparePrograms(Programs({a, b, kThird}), {}, all).size(), 1u);
  // Three of six is not more than half; four of six is. (Programs too short for a k-gram count
  // among the submissions all the same.)
  EXPECT_EQ(
      similar::ComparePrograms(Programs({a, b, c, "exit 1\n", "exit 2\n", "exit 3\n"}), {}, all)
          .size(),
      3u);
  EXPECT_EQ(Summary(similar::ComparePrograms(
                Programs({a, b, c, std::string(kStarter) + "exit 9\n", "exit 2\n", "exit 3\n"}), {},
                all)),
            "");
}

TEST(Similar, ProgramsShorterThanAKGramAreNoPair) {
  EXPECT_TRUE(similar::ComparePrograms(Programs({"exit 0\n", "exit 0\n"}), {}).empty());
}

}  // namespace
}  // namespace zelk::tools_test

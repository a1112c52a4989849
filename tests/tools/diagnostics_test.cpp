// What the assembler says beyond its errors: warnings, the names it suggests, and the source line
// with a caret that each diagnostic shows.
#include <gtest/gtest.h>

#include <string>

#include "assembler/diagnostic.h"
#include "tools_test_support.h"

namespace zelk::tools_test {
namespace {

// Serves every INSTANTIATE_TEST_SUITE_P here as its name generator, so a row shows up under its
// own name and not its index. GoogleTest accepts only letters, digits and underscores in such a
// name, and it must be unique within its instantiation.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& row) {
  return row.param.Name;
}

struct WarningCase {
  const char* Name;
  const char* Source;
  const char* Warnings;  // LINE:COLUMN: message, one a line, in source order; "" for none
  // GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it the
  // row would be shown as a dump of its raw bytes.
  friend void PrintTo(const WarningCase& row, std::ostream* out) { *out << row.Name; }
};

// Each instantiation runs the one test body under its own prefix, such as CellRange/Warnings. In
// the JumpTargets rows records count from 0, and seek modes 1 and 2 count from the record after
// the jump: `jmp 9, 1` in record 0 lands on 0 + 1 + 9 = 10, and `jmp 9, 2` in record 1 on 1 + 1 -
// 9 = -7.
class Warnings : public testing::TestWithParam<WarningCase> {};

// A warning stops nothing: the program is assembled as if it were not there.
TEST_P(Warnings, AreSaidAndTheProgramAssembledAllTheSame) {
  const assembler::AssemblyResult result = assembler::Assemble(GetParam().Source);
  // Checked first so that a row whose source has a plain mistake shows the error itself, not just
  // a missing warning.
  EXPECT_EQ(ErrorsText(result.Errors), "") << "in:\n" << GetParam().Source;
  // The whole text is compared, so an extra, missing or reordered warning fails the row as surely
  // as a wrong column does.
  EXPECT_EQ(ErrorsText(result.Warnings), GetParam().Warnings) << "in:\n" << GetParam().Source;
  EXPECT_FALSE(result.Bytes.empty());
}

// The column is that of the operand's opening bracket, the outer one for `[[99999]]`, and a named
// cell is reported where it is used, not where it is defined. A text needs one cell more than its
// letters: "ab" at 65533 ends on 65535 and is fine, while "abc" puts its 0 in 65536.
INSTANTIATE_TEST_SUITE_P(
    CellRange, Warnings,
    testing::Values(
        WarningCase{"Source", "mov [70000], [1]",
                    "1:5: cell 70000 is outside the cells 0 to 65535\n"},
        WarningCase{"Destination", "mov 1, [65536]",
                    "1:8: cell 65536 is outside the cells 0 to 65535\n"},
        WarningCase{"Negative", "push [-1]", "1:6: cell -1 is outside the cells 0 to 65535\n"},
        WarningCase{"Named", ".cell far = 65530 + 10\nadd [far], 1",
                    "2:5: cell 65540 is outside the cells 0 to 65535\n"},
        WarningCase{"PrintAndIndirect", "print [65536]\nreadint [[99999]]",
                    "1:7: cell 65536 is outside the cells 0 to 65535\n"
                    "2:9: cell 99999 is outside the cells 0 to 65535\n"},
        WarningCase{"CellJump", "jmp [65536]", "1:5: cell 65536 is outside the cells 0 to 65535\n"},
        WarningCase{"LastCellIsFine", "mov [65535], [0]\n.string [65533], \"ab\"", ""},
        WarningCase{"TextPastTheLastCell", ".string [65533], \"abc\"",
                    "1:9: the text and its 0 take the cells 65533 to 65536, outside the cells 0 "
                    "to 65535\n"},
        // Values and raw records name no cell.
        WarningCase{"ValuesAreNoCells", "push 70000\n.record 0xE4, 0xD0, 70000, 70000", ""}),
    CaseName<WarningCase>);

// Which operand is written depends on the instruction: `mov` writes its second, hence column 8,
// and `add` its first, hence column 5. That is why `mov [255], [2]` counts as a read. "Hello" at
// 250 has its letters in 250 to 254, so it is the closing 0 that falls on cell 255.
INSTANTIATE_TEST_SUITE_P(
    StackDepthCell, Warnings,
    testing::Values(
        WarningCase{"EveryWrite",
                    "mov 1, [255]\nadd [255], 1\npop [255]\nreadint [255]\nreadstr [255]",
                    "1:8: cell 255 is overwritten with the stack depth before every instruction: "
                    "this write is lost\n"
                    "2:5: cell 255 is overwritten with the stack depth before every instruction: "
                    "this write is lost\n"
                    "3:5: cell 255 is overwritten with the stack depth before every instruction: "
                    "this write is lost\n"
                    "4:9: cell 255 is overwritten with the stack depth before every instruction: "
                    "this write is lost\n"
                    "5:9: cell 255 is overwritten with the stack depth before every instruction: "
                    "this write is lost\n"},
        // Reading it is what it is for; [[255]] reads it and writes elsewhere.
        WarningCase{"ReadsAreFine",
                    "cmp [255], [1]\nmov [255], [2]\nprint [255]\npush [255]\nreadint [[255]]", ""},
        WarningCase{"TextOverIt", ".string [250], \"Hello\"",
                    "1:9: the text and its 0 take cell 255, which is overwritten with the stack "
                    "depth before every instruction\n"}),
    CaseName<WarningCase>);

// The divisor is judged by its computed value, so `3 - 3` behind a constant is caught like a
// literal 0, at the place of use. Multiplying by 0 is ordinary and stays silent.
INSTANTIATE_TEST_SUITE_P(
    DivisionByZero, Warnings,
    testing::Values(WarningCase{"Literal", "div [1], 0",
                                "1:10: division by zero: this DIV fails whenever it runs\n"},
                    WarningCase{"Constant", ".const none = 3 - 3\ndiv [1], none",
                                "2:10: division by zero: this DIV fails whenever it runs\n"},
                    // A cell's content is known only when it runs.
                    WarningCase{"CellOrOtherValue", "div [1], [0]\ndiv [1], 1\nmul [1], 0", ""}),
    CaseName<WarningCase>);

// Ranges include the closing 0: "Hi" at 100 takes 100 to 102, and "there" at 102 takes 102 to 107,
// so they share one cell. The later statement carries the warning and names the earlier one's
// line, even when its text starts lower. In the last row the empty text takes just cell 105,
// between "Done" (100 to 104) and "ab" (106 to 108); that was also the last cell of "Name?", and
// still no warning is expected.
INSTANTIATE_TEST_SUITE_P(
    OverlappingTexts, Warnings,
    testing::Values(
        // The second text writes over the first one's 0: [100] prints "Hithere".
        WarningCase{"OverTheTerminator", ".string [100], \"Hi\"\n.string [102], \"there\"",
                    "2:9: the text and its 0 take the cells 102 to 107, overlapping the cells 100 "
                    "to 102 of the text of line 1: one writes over the other's letters or 0\n"},
        WarningCase{"IntoTheLetters", ".string [100], \"Hello\"\n.string [97], \"abcd\"",
                    "2:9: the text and its 0 take the cells 97 to 101, overlapping the cells 100 "
                    "to 105 of the text of line 1: one writes over the other's letters or 0\n"},
        WarningCase{"InsideAnother", ".string [100], \"Hello\"\nexit 0\n.string [102], \"x\"",
                    "3:9: the text and its 0 take the cells 102 to 103, overlapping the cells 100 "
                    "to 105 of the text of line 1: one writes over the other's letters or 0\n"},
        // A buffer used again from its first cell, and texts side by side, are no fault.
        WarningCase{"SameFirstCellOrSideBySide",
                    ".string [100], \"Name?\"\nprintln [100]\n.string [100], \"Done\"\n"
                    ".string [106], \"ab\"\n.string [105], \"\"",
                    ""}),
    CaseName<WarningCase>);

// S is the program's whole records; landing on S itself ends the run, as `jmp 0, 3` does.
INSTANTIATE_TEST_SUITE_P(
    JumpTargets, Warnings,
    testing::Values(
        WarningCase{"PastTheEnd", "jmp 3\nexit 0",
                    "1:5: this jump lands on record 3, past the end of the program's 2 records\n"},
        WarningCase{"BeforeTheStart", "exit 0\nje -1",
                    "2:4: this jump lands on record -1, before the program's first record\n"},
        WarningCase{"KeywordWithALiteralTarget", "jne 5, forward",
                    "1:5: this jump lands on record 5, past the end of the program's 1 record\n"},
        WarningCase{"NumericSeekModes", "jmp 9, 1\njmp 9, 2\njmp 1, 3",
                    "1:5: this jump lands on record 10, past the end of the program's 3 records\n"
                    "2:5: this jump lands on record -7, before the program's first record\n"},
        WarningCase{"InsideOrAtTheEnd", "t: jmp t\njmp 3\njmp 0, 3\njmp 1, 2\nexit 0", ""},
        // Another seek mode does not jump; a cell's target is known only when it runs.
        WarningCase{"NoRepositioningOrACell", "jmp 99, 7\njmp [3]\nje [3], 1", ""}),
    CaseName<WarningCase>);

// A plain TEST may share the name Warnings with the parameterized suite, because the latter's
// tests are registered under their instantiation prefixes.
TEST(Warnings, OnlyForAnInstructionWithoutErrors) {
  const assembler::AssemblyResult result =
      assembler::Assemble("mov [nowhere], [255]\ndiv [x], 0\njmp later + 99\n");
  // All three lines are reported, so an undefined name does not stop the assembler from checking
  // the lines after it.
  EXPECT_EQ(ErrorsText(result.Errors),
            "1:6: undefined name 'nowhere'\n2:6: undefined name 'x'\n3:5: undefined name "
            "'later'\n");
  // The write to `[255]` and the divisor 0 would each draw a warning in a sound instruction; here
  // the error on the same line silences it.
  EXPECT_EQ(ErrorsText(result.Warnings), "");
}

struct SuggestionCase {
  const char* Name;
  const char* Source;
  // Same layout as the warnings: LINE:COLUMN: message, each ended by a newline, with the
  // suggestion as part of the message.
  const char* Errors;
  friend void PrintTo(const SuggestionCase& row, std::ostream* out) { *out << row.Name; }
};

class Suggestions : public testing::TestWithParam<SuggestionCase> {};

TEST_P(Suggestions, NameTheNearest) {
  const assembler::AssemblyResult result = assembler::Assemble(GetParam().Source);
  EXPECT_EQ(ErrorsText(result.Errors), GetParam().Errors) << "in:\n" << GetParam().Source;
  // The suggestion is also a field of its own, for an editor's fix: the name the message offers.
  for (const assembler::Diagnostic& d : result.Errors) {
    // The two branches tie field and message together in both directions: an empty field means no
    // offer in the text, and a filled one must be exactly the name that ends it.
    if (d.Suggestion.empty()) {
      EXPECT_EQ(d.Message.find("did you mean"), std::string::npos) << d.Message;
    } else {
      EXPECT_TRUE(d.Message.ends_with("; did you mean '" + d.Suggestion + "'?")) << d.Message;
    }
  }
}

// Names are matched by case, so `limit` does not find `Limit` but is near enough to be offered it,
// and an instruction typed in capitals gets its suggestion in capitals. Nearness has a limit: `sp`
// lacks two of the four letters of `step`, and nothing is offered.
INSTANTIATE_TEST_SUITE_P(
    Rows, Suggestions,
    testing::Values(SuggestionCase{"Mnemonic", "mvo 1, [2]",
                                   "1:1: unknown instruction 'mvo'; did you mean 'mov'?\n"},
                    SuggestionCase{"MnemonicInItsCase", "PRNTLN [1]",
                                   "1:1: unknown instruction 'PRNTLN'; did you mean 'PRINTLN'?\n"},
                    SuggestionCase{"Macro", ".macro greet\n.endm\ngret",
                                   "3:1: unknown instruction 'gret'; did you mean 'greet'?\n"},
                    SuggestionCase{"Directive", ".strng [1], \"a\"",
                                   "1:1: unknown directive '.strng'; did you mean '.string'?\n"},
                    SuggestionCase{"Label", "loop: jmp lopo",
                                   "1:11: undefined name 'lopo'; did you mean 'loop'?\n"},
                    SuggestionCase{"SeekKeyword", "t: jne t, backwrd",
                                   "1:11: undefined name 'backwrd'; did you mean 'backward'?\n"},
                    SuggestionCase{"OtherCase", ".const Limit = 3\nexit limit",
                                   "2:6: undefined name 'limit'; did you mean 'Limit'?\n"},
                    SuggestionCase{"SwappedLetters", ".cell counter = 1\nadd [conuter], 1",
                                   "2:6: undefined name 'conuter'; did you mean 'counter'?\n"},
                    SuggestionCase{
                        "NothingNear", ".const step = 1\nexit nothing_alike\nexit 'a' + sp",
                        "2:6: undefined name 'nothing_alike'\n3:12: undefined name 'sp'\n"}),
    CaseName<SuggestionCase>);

struct CaretCase {
  const char* Name;
  // Owned strings, since some rows build their text by concatenation; a pointer into such a
  // temporary would dangle by the time the test runs.
  std::string Line;
  // Counted from 1 in bytes of Line, not in characters or screen columns; it may be one past the
  // last byte.
  int Column;
  std::string Shown;  // the two lines
  friend void PrintTo(const CaretCase& row, std::ostream* out) { *out << row.Name; }
};

class Caret : public testing::TestWithParam<CaretCase> {};

TEST_P(Caret, StandsUnderTheColumn) {
  EXPECT_EQ(assembler::CaretLines(GetParam().Line, GetParam().Column), GetParam().Shown);
}

// The caret's indent is the screen width of what comes before the column. In the tab row byte 9 is
// the `x`: the first tab fills 8 columns, `mov` and the second tab reach 16, and `1, ` makes 19.
// In the UTF-8 row `ü` and `ß` take two bytes but one column each, so byte 24 gets 21 spaces. The
// long line keeps 80 characters before the column and 80 from it on, and the leading dots move the
// caret to 3 + 80 = 83.
INSTANTIATE_TEST_SUITE_P(
    Rows, Caret,
    testing::Values(
        CaretCase{"Plain", "mov 5 [10]", 7, "mov 5 [10]\n      ^\n"},
        CaretCase{"FirstColumn", "5", 1, "5\n^\n"},
        CaretCase{"PastTheEnd", "exit [5", 8, "exit [5\n       ^\n"},
        CaretCase{"TabsToEights", "\tmov\t1, x", 9,
                  "        mov     1, x\n" + std::string(19, ' ') + "^\n"},
        // No control byte reaches the terminal: each is \xHH, and the caret counts it so.
        CaretCase{"ControlBytes", "exit \x1B[2J\x07 x", 12,
                  "exit \\x1B[2J\\x07 x\n" + std::string(17, ' ') + "^\n"},
        CaretCase{"Utf8StaysOneColumnACharacter", ".string [1], \"Grüße\" x", 24,
                  ".string [1], \"Grüße\" x\n" + std::string(21, ' ') + "^\n"},
        CaretCase{"C1ControlsAndBrokenUtf8",
                  "a\xC2\x9B"
                  "b\xC3 c",
                  7, "a\\xC2\\x9Bb\\xC3 c\n" + std::string(15, ' ') + "^\n"},
        CaretCase{"LongLineCutAroundTheColumn", std::string(300, 'a') + "!" + std::string(300, 'b'),
                  301,
                  "..." + std::string(80, 'a') + "!" + std::string(79, 'b') + "...\n" +
                      std::string(83, ' ') + "^\n"}),
    CaseName<CaretCase>);

TEST(Caret, ShowLineQuotesWhatATerminalWouldObey) {
  // The euro sign, three bytes of valid UTF-8, passes through unchanged, while DEL is escaped
  // although it lies above the usual control range.
  EXPECT_EQ(assembler::ShowLine("ok \x1B]0;title\x07 \xE2\x82\xAC \x7F"),
            "ok \\x1B]0;title\\x07 \xE2\x82\xAC \\x7F");
}

// Bidirectional controls can show a line in another order than it is read, and a byte-order
// mark shows as nothing: each is escaped byte by byte, as the characters beside them are not.
TEST(Caret, ShowLineEscapesBidirectionalControlsAndByteOrderMarks) {
  // The literals are split because a hex escape takes every hex digit that follows, and `b` to `f`
  // are hex digits. The samples include both ends of the ranges U+202A to U+202E and U+2066 to
  // U+2069; the last two characters, U+202F and U+206A, lie just past them and must stay as they
  // are.
  EXPECT_EQ(assembler::ShowLine("a\xE2\x80\xAE"
                                "b\xE2\x81\xA6"
                                "c\xE2\x80\xAA"
                                "d\xE2\x81\xA9"
                                "e\xEF\xBB\xBF"
                                "f\xE2\x80\xAF\xE2\x81\xAA"),
            "a\\xE2\\x80\\xAEb\\xE2\\x81\\xA6c\\xE2\\x80\\xAAd\\xE2\\x81\\xA9e\\xEF\\xBB\\xBF"
            "f\xE2\x80\xAF\xE2\x81\xAA");
}

// Accepted as the first thing in a file, where it says only that the file is UTF-8; anywhere
// else an error, as a terminal would not show it.
TEST(ByteOrderMark, IsNothingAtAFilesStartAndAnErrorElsewhere) {
  // Exactly one record comes out, so the mark neither adds anything nor spoils the instruction
  // that follows it directly.
  EXPECT_EQ(AssembleClean("\xEF\xBB\xBF"
                          "exit 7\n"),
            Records({{Code(machine::OpCode::EXIT), Imm, 7, 0}}));
  const std::string bom = "\xEF\xBB\xBF";
  // The mark is refused inside a string and a comment too, not only between tokens. In the last
  // pair the first mark is accepted and takes no column, so the second one stands at column 1.
  for (const auto& [line, column] :
       {std::pair{"exit 7 " + bom, 8}, std::pair{".string [10], \"a" + bom + "\"", 17},
        std::pair{"exit 7 ; note " + bom, 15}, std::pair{bom + bom + "exit 7", 1}}) {
    // Names the source in any failure below, as the loop runs all of them within one test.
    SCOPED_TRACE(line);
    const assembler::AssemblyResult result = assembler::Assemble(line + "\n");
    // ASSERT rather than EXPECT, because the lines below index the first error, which must exist.
    ASSERT_EQ(result.Errors.size(), 1u);
    EXPECT_EQ(result.Errors[0].Message,
              "a byte-order mark (U+FEFF) is allowed only at the very start of a file");
    EXPECT_EQ(result.Errors[0].Where.Column, column);
  }
}

}  // namespace
}  // namespace zelk::tools_test

// The assembler: what each written form encodes to, and the exact errors for what is wrong.
#include <gtest/gtest.h>

#include "tools_test_support.h"

namespace zelk::tools_test {
namespace {

using machine::OpCode;
using enum machine::OpCode;

// Checks the assembler from source text to program bytes and to messages, mostly through tables of
// rows. Encoding rows all run through one test body that compares the bytes, error rows through
// another that compares the whole error text with its positions. What fits no row, such as raw NUL
// bytes or a source of 50,000 definitions built by a helper, has a test of its own further down.
// The tests share only constants, so they can run alone or in any order. The constants here are
// operation codes as single bytes, ready to stand in an expected record or a raw byte list.
const std::uint8_t kExit = Code(EXIT), kJmp = Code(JMP), kCmp = Code(CMP), kJe = Code(JE),
                   kJne = Code(JNE), kPrint = Code(PRINT), kPrintln = Code(PRINTLN),
                   kReadStr = Code(READSTR), kReadInt = Code(READINT), kPush = Code(PUSH),
                   kPop = Code(POP), kMov = Code(MOV), kAdd = Code(ADD), kSub = Code(SUB),
                   kMul = Code(MUL), kDiv = Code(DIV), kXor = Code(XOR);

// Names each row of a table after its Name field.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& row) {
  // GoogleTest would otherwise number the rows. It accepts only letters, digits and underscores in
  // the result, and no two rows of one instantiation may give the same name.
  return row.param.Name;
}

// A row whose source must assemble. Source is a C string, so it ends at its first NUL byte; the
// escape in the row "Characters" is a backslash and a zero digit, not such a byte.
struct EncodingCase {
  const char* Name;
  const char* Source;
  // The complete program, not a part to be found in it; an empty source expects no bytes at all.
  Bytes Expected;
  // GoogleTest finds this through argument-dependent lookup when it prints a row; without it, a
  // failure would show the struct as raw bytes.
  friend void PrintTo(const EncodingCase& row, std::ostream* out) { *out << row.Name; }
};

// Carries nothing but the row. Each instantiation puts its prefix before the suite name, as in
// Modes/Encoding, so one prefix can serve both this fixture and Errors, as Directives does.
class Encoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(Encoding, GivesTheseBytes) {
  // The two byte sequences must agree in length too, so a surplus record or a stray byte at the
  // end fails the row.
  EXPECT_EQ(AssembleClean(GetParam().Source), GetParam().Expected);
}

// The mode that the brackets show, and where each instruction keeps its destination.
INSTANTIATE_TEST_SUITE_P(
    Modes, Encoding,
    testing::Values(
        EncodingCase{"MovImmediate", "mov 72, [10]", Records({{kMov, Imm, 72, 10}})},
        EncodingCase{"MovCells", "mov [65], [10]", Records({{kMov, Cell, 65, 10}})},
        EncodingCase{"AddValue", "add [1], 5", Records({{kAdd, Imm, 1, 5}})},
        EncodingCase{"AddCell", "add [1], [2]", Records({{kAdd, Cell, 1, 2}})},
        EncodingCase{
            "Arithmetic", "sub [1], 2\nmul [3], [4]\ndiv [5], 6\nxor [7], [8]",
            Records(
                {{kSub, Imm, 1, 2}, {kMul, Cell, 3, 4}, {kDiv, Imm, 5, 6}, {kXor, Cell, 7, 8}})},
        EncodingCase{"CmpValues", "cmp 5, 6", Records({{kCmp, Imm, 5, 6}})},
        EncodingCase{"CmpCells", "cmp [5], [6]", Records({{kCmp, Cell, 5, 6}})},
        EncodingCase{"ExitBoth", "exit 7\nexit [16]",
                     Records({{kExit, Imm, 7, 0}, {kExit, Cell, 16, 0}})},
        EncodingCase{"PushBoth", "push 9\npush [9]",
                     Records({{kPush, Imm, 9, 0}, {kPush, Cell, 9, 0}})},
        EncodingCase{"PopIntoCell", "pop [3]", Records({{kPop, Cell, 3, 0}})},
        EncodingCase{"PopDrops", "pop", Records({{kPop, Imm, 0, 0}})},
        EncodingCase{"ReadIntCell", "readint [5]", Records({{kReadInt, Cell, 5, 0}})},
        EncodingCase{"ReadIntIndirect", "readint [[5]]", Records({{kReadInt, Imm, 5, 0}})},
        EncodingCase{
            "ModelessGetZero", "print [10]\nprintln [11]\nreadstr [12]",
            Records({{kPrint, Imm, 10, 0}, {kPrintln, Imm, 11, 0}, {kReadStr, Imm, 12, 0}})},
        EncodingCase{"CaseInsensitive", "MOV 1, [2]\nPrintLn [3]\n.STRING [4], \"\"",
                     Records({{kMov, Imm, 1, 2}, {kPrintln, Imm, 3, 0}, {kMov, Imm, 0, 4}})}),
    CaseName<EncodingCase>);

// Operands run from -2147483648 to 4294967295, so -1 and 4294967295 both become 0xFFFFFFFF. A
// character gives its code point, not its UTF-8 bytes: the euro sign is 0x20AC, one value. In
// "Sums" the leading minus binds to N alone: with N = 10, -10 + 3 + 1 is -6. Names may be used
// before their definition and build on each other: base = 20 makes counter 21. A label counts
// records from 0, so b and c, both before the second record, are 1, and b + 1 is 2.
INSTANTIATE_TEST_SUITE_P(
    Values, Encoding,
    testing::Values(
        EncodingCase{"NegativeIsTwosComplement", "exit -1\nadd [1], -2147483648",
                     Records({{kExit, Imm, 0xFFFFFFFF, 0}, {kAdd, Imm, 1, 0x80000000}})},
        EncodingCase{"HexAndLargest", "push 0xfF\npush 0XFFFFFFFF\npush 4294967295",
                     Records({{kPush, Imm, 255, 0},
                              {kPush, Imm, 0xFFFFFFFF, 0},
                              {kPush, Imm, 0xFFFFFFFF, 0}})},
        EncodingCase{"Characters", R"(push 'H'
push '\n'
push '\''
push '\\'
push '\x7f'
push '\0'
push ';'
push 'é'
push '€')",
                     Records({{kPush, Imm, 'H', 0},
                              {kPush, Imm, 10, 0},
                              {kPush, Imm, '\'', 0},
                              {kPush, Imm, '\\', 0},
                              {kPush, Imm, 0x7F, 0},
                              {kPush, Imm, 0, 0},
                              {kPush, Imm, ';', 0},
                              {kPush, Imm, 0xE9, 0},
                              {kPush, Imm, 0x20AC, 0}})},
        EncodingCase{
            "Sums", ".const N = 10\nmov N - 1, [N + 2]\npush -N + 3 - -1",
            Records({{kMov, Imm, 9, 12}, {kPush, Imm, static_cast<std::uint32_t>(-6), 0}})},
        EncodingCase{"NamesBeforeTheirDefinition",
                     "mov N, [counter]\n.cell counter = base + 1\n.const base = 20\n.const N = 5",
                     Records({{kMov, Imm, 5, 21}})},
        EncodingCase{
            "CellNameIsANumberInDirectives",
            ".cell buf = 40\n.const address = buf\nmov address, [7]\n.record buf, 0, buf, 0",
            Records({{kMov, Imm, 40, 7}, {40, 0, 40, 0}})},
        EncodingCase{"LabelIsARecordIndex", "a: exit 0\nb: c:\nmov c, [1]\nmov b + 1, [2]",
                     Records({{kExit, Imm, 0, 0}, {kMov, Imm, 1, 1}, {kMov, Imm, 2, 2}})},
        EncodingCase{"CommentsAndBlankLines", "; nothing\n\n   \t\nexit 1 ; done\r\nexit 2\r\n",
                     Records({{kExit, Imm, 1, 0}, {kExit, Imm, 2, 0}})},
        EncodingCase{"EmptySourceIsEmptyProgram", "", Bytes{}}),
    CaseName<EncodingCase>);

// X worked out for each seek keyword, with P the record after the jump and S the whole records.
INSTANTIATE_TEST_SUITE_P(
    Jumps, Encoding,
    testing::Values(
        EncodingCase{"AbsoluteByDefault", "exit 0\nt: exit 1\njmp t\njmp t, absolute\njmp 7",
                     Records({{kExit, Imm, 0, 0},
                              {kExit, Imm, 1, 0},
                              {kJmp, Imm, 1, 0},
                              {kJmp, Imm, 1, 0},
                              {kJmp, Imm, 7, 0}})},
        EncodingCase{
            "Forward", "jmp t, forward\nexit 0\nexit 0\nt: exit 1",
            Records(
                {{kJmp, Imm, 2, 1}, {kExit, Imm, 0, 0}, {kExit, Imm, 0, 0}, {kExit, Imm, 1, 0}})},
        EncodingCase{"ForwardToTheNextRecordIsZero", "je t, forward\nt: exit 0",
                     Records({{kJe, Imm, 0, 1}, {kExit, Imm, 0, 0}})},
        EncodingCase{
            "Backward", "exit 0\nt: exit 1\nexit 2\njne t, backward",
            Records(
                {{kExit, Imm, 0, 0}, {kExit, Imm, 1, 0}, {kExit, Imm, 2, 0}, {kJne, Imm, 3, 2}})},
        EncodingCase{"BackwardToItself", "t: jmp t, backward", Records({{kJmp, Imm, 1, 2}})},
        EncodingCase{"FromEnd", "jmp t, fromend\nt: exit 1\nexit 2",
                     Records({{kJmp, Imm, 2, 3}, {kExit, Imm, 1, 0}, {kExit, Imm, 2, 0}})},
        EncodingCase{
            "FromEndCountsOnlyWholeRecords", "jmp t, fromend\nt: exit 1\n.bytes 1, 2, 3",
            Bytes{kJmp, 0, 1, 0, 0, 0, 3, 0, 0, 0, kExit, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}},
        EncodingCase{"ForwardToAnEarlierLabelWraps", "t: exit 0\njmp t, forward",
                     Records({{kExit, Imm, 0, 0}, {kJmp, Imm, 0xFFFFFFFE, 1}})},
        EncodingCase{"LiteralXAndSeekMode", "jmp 1, 2\njmp 0, 3\nje 5, 4\njne -1, 0xFFFFFFFF",
                     Records({{kJmp, Imm, 1, 2},
                              {kJmp, Imm, 0, 3},
                              {kJe, Imm, 5, 4},
                              {kJne, Imm, 0xFFFFFFFF, 0xFFFFFFFF}})},
        EncodingCase{"CellX", "jmp [7]\nje [7], 2",
                     Records({{kJmp, Cell, 7, 0}, {kJe, Cell, 7, 2}})},
        EncodingCase{"SeekKeywordsIgnoreCase", "t: jmp t, BACKWARD", Records({{kJmp, Imm, 1, 2}})}),
    CaseName<EncodingCase>);

// A text costs one record for each character and one for the closing zero: "Hi" from cell 10 fills
// cells 10, 11 and 12. Labels count those records, so after "ab" the label end is 3.
// "BytesMakeWholeRecords" spells a record out: operation code, mode, then two operands of four
// bytes, lowest byte first. Its 2 + 8 bytes make exactly ten, so next stands on a boundary as
// record 1. Bytes left over at the very end are kept as they are: ten for exit and two more give a
// program of twelve.
INSTANTIATE_TEST_SUITE_P(
    Directives, Encoding,
    testing::Values(
        EncodingCase{"StringEndsWithZero", ".string [10], \"Hi\"",
                     Records({{kMov, Imm, 'H', 10}, {kMov, Imm, 'i', 11}, {kMov, Imm, 0, 12}})},
        EncodingCase{"StringEscapesAndNonAscii", ".string [0], \"a\\\"\\t€\"",
                     Records({{kMov, Imm, 'a', 0},
                              {kMov, Imm, '"', 1},
                              {kMov, Imm, 9, 2},
                              {kMov, Imm, 0x20AC, 3},
                              {kMov, Imm, 0, 4}})},
        EncodingCase{
            "StringMovesLabelsOn", ".cell s = 5\n.string [s + 1], \"ab\"\nend: jmp end",
            Records(
                {{kMov, Imm, 'a', 6}, {kMov, Imm, 'b', 7}, {kMov, Imm, 0, 8}, {kJmp, Imm, 3, 0}})},
        EncodingCase{"RecordAnyTenBytes", ".record 0x05, 0x01, 0xFFFFFFFF, -2",
                     Records({{0x05, 0x01, 0xFFFFFFFF, 0xFFFFFFFE}})},
        EncodingCase{"BytesMakeWholeRecords",
                     ".bytes 0xE4, 0\n.bytes 1, 0, 0, 0, 2, 0, 0, 0\nnext: jmp next",
                     Records({{kMov, Imm, 1, 2}, {kJmp, Imm, 1, 0}})},
        EncodingCase{"TrailingPartialRecord", "exit 0\n.bytes 255, 'A'",
                     Bytes{kExit, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 'A'}}),
    CaseName<EncodingCase>);

// A plain test in a suite called Encoding does not collide with the fixture of that name, because
// the fixture's rows run under prefixed suite names.
TEST(Encoding, HelloWorldIsThreeLines) {
  const Bytes program = AssembleClean(".string [10], \"Hi\"\nprintln [10]\nexit 0\n");
  // Three source lines give five records. The text is no data block: its three mov records must
  // run before println, which then finds the characters in cells 10 and 11 and the closing zero in
  // cell 12.
  EXPECT_EQ(program, Records({{kMov, Imm, 'H', 10},
                              {kMov, Imm, 'i', 11},
                              {kMov, Imm, 0, 12},
                              {kPrintln, Imm, 10, 0},
                              {kExit, Imm, 0, 0}}));
}

// A row whose source must be refused. Errors holds the full text for all the lines, so an error
// that is missing, added, moved or reordered fails the row.
struct ErrorCase {
  const char* Name;
  const char* Source;
  const char* Errors;  // LINE:COLUMN: message, one a line, in source order
  friend void PrintTo(const ErrorCase& row, std::ostream* out) { *out << row.Name; }
};

class Errors : public testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, AreReportedExactly) {
  // Assembles directly, since the result is wanted together with its errors. Only Errors is
  // compared here; warnings have their own tests below.
  const assembler::AssemblyResult result = assembler::Assemble(GetParam().Source);
  // The source is added to the failure because the row prints as its name alone, and a column
  // means little without the line it counts in.
  EXPECT_EQ(ErrorsText(result.Errors), GetParam().Errors) << "in:\n" << GetParam().Source;
}

// Columns start at 1 and point at the narrowest culprit: an unterminated string at its opening
// quote (14), an unknown escape at its backslash (16). A range error names what overflowed.
// 4294967296 is too big as a written number; 2147483649 would fit, but its negative is below
// -2147483648, so the value is reported. 0xFFFFFFFF + 1 is likewise reported as a value, at the
// start of the sum. In the rows with raw bytes, a C++ \x escape takes in every hexadecimal digit
// after it, so a letter from a to f or a digit placed right behind one would change the byte.
INSTANTIATE_TEST_SUITE_P(
    Lexical, Errors,
    testing::Values(
        ErrorCase{"UnknownCharacter", "exit 0 $", "1:8: unexpected character '$'\n"},
        ErrorCase{"NonAsciiOutsideLiteral", "exit é",
                  "1:6: unexpected character outside a literal\n"},
        ErrorCase{"NumberIntoName", "exit 12ab", "1:6: malformed number '12ab'\n"},
        ErrorCase{"HexWithoutDigits", "exit 0x", "1:6: malformed number '0x'\n"},
        ErrorCase{"NumberTooBig", "exit 4294967296",
                  "1:6: number '4294967296' does not fit 32 bits\n"},
        ErrorCase{"NegativeTooBig", "exit -2147483649",
                  "1:6: value -2147483649 does not fit 32 bits\n"},
        ErrorCase{"SumTooBig", "exit 0xFFFFFFFF + 1",
                  "1:6: value 4294967296 does not fit 32 bits\n"},
        ErrorCase{"EmptyChar", "push ''", "1:6: empty character literal\n"},
        ErrorCase{"LongChar", "push 'ab'",
                  "1:6: character literal holds more than one character\n"},
        ErrorCase{"UnterminatedChar", "push 'a", "1:6: unterminated character literal\n"},
        ErrorCase{"UnterminatedString", ".string [1], \"abc", "1:14: unterminated string\n"},
        ErrorCase{"UnknownEscape", ".string [1], \"a\\q\"", "1:16: unknown escape '\\q'\n"},
        ErrorCase{"ShortHexEscape", "push '\\x4'", "1:7: '\\x' needs two hexadecimal digits\n"},
        ErrorCase{"BeyondOneCell", ".string [1], \"a\xF0\x9F\x98\x80\"",
                  "1:16: character U+1F600 does not fit one cell\n"},
        ErrorCase{"InvalidUtf8", ".string [1], \"\xC3\"", "1:15: invalid UTF-8 in a literal\n"},
        ErrorCase{"LoneDot", ". exit", "1:1: expected a directive name after '.'\n"},
        // No control byte of the source reaches a message: a terminal would obey it.
        ErrorCase{"EscapeByte", "exit \x1B[2J", "1:6: unexpected character '\\x1B'\n"},
        ErrorCase{"DeleteByte", "exit \x7F", "1:6: unexpected character '\\x7F'\n"},
        ErrorCase{"UnknownEscapeOfAControlByte", ".string [1], \"\\\x07\"",
                  "1:15: unknown escape '\\\\x07'\n"},
        ErrorCase{"UnknownEscapeOfAByteBeyondAscii", ".string [1], \"\\\x9B\"",
                  "1:15: unknown escape '\\\\x9B'\n"}),
    CaseName<ErrorCase>);

// Where something is missing, the column is the place it was expected. "exit [5" has 7 characters,
// so the error stands at 8, just past the end; "readint [[5]" closes the inner bracket only and is
// reported at 13. An unknown first word gets one of two hints: "exti" is close to an instruction
// and gets that suggestion, while "loop" is told how a label is written, whether an instruction, a
// comment or nothing follows it.
INSTANTIATE_TEST_SUITE_P(
    Syntax, Errors,
    testing::Values(
        ErrorCase{"UnknownInstruction", "  loop mov 1, [2]",
                  "1:3: unknown instruction 'loop': a label is written 'loop:'\n"},
        ErrorCase{"ALabelAloneWithoutItsColon", "loop   ; the top",
                  "1:1: unknown instruction 'loop': a label is written 'loop:'\n"},
        ErrorCase{"AMisspeltInstructionAlone", "exti",
                  "1:1: unknown instruction 'exti'; did you mean 'exit'?\n"},
        ErrorCase{"UnknownDirective", ".word 5", "1:1: unknown directive '.word'\n"},
        ErrorCase{"NoStatement", "5", "1:1: expected an instruction, a directive or a label\n"},
        ErrorCase{"MissingComma", "mov 5 [10]", "1:7: expected ',' or the end of the line\n"},
        ErrorCase{"MissingValue", "mov , [10]", "1:5: expected a value\n"},
        ErrorCase{"UnclosedBracket", "exit [5", "1:8: expected ']'\n"},
        ErrorCase{"UnclosedIndirect", "readint [[5]", "1:13: expected ']'\n"},
        ErrorCase{"ConstWithoutName", ".const = 5", "1:8: expected a name after '.const'\n"},
        ErrorCase{"ConstWithoutEquals", ".cell c 5", "1:9: expected '=' after the name\n"},
        ErrorCase{"ConstTrailing", ".const c = 5 6", "1:14: expected the end of the line\n"}),
    CaseName<ErrorCase>);

// A wrong number of operands is reported at the instruction, a wrong operand at its own column.
// The number in a destination message depends on the instruction: MOV writes to operand 2, ADD to
// operand 1. So "mov [10], 5" is reported at column 11, at the 5 standing where the cell belongs,
// and not at the brackets. For a mixed CMP the second operand is the one reported, whichever of
// the two is the cell. A seek keyword needs a target known while assembling, to work X out from;
// what a cell holds is known only in the run, hence the numeric mode there.
INSTANTIATE_TEST_SUITE_P(
    Operands, Errors,
    testing::Values(
        ErrorCase{"TooFew", "mov 5", "1:1: MOV takes 2 operands\n"},
        ErrorCase{"TooMany", "exit 1, 2", "1:1: EXIT takes 1 operand\n"},
        ErrorCase{"PopTooMany", "pop [1], [2]", "1:1: POP takes 0 or 1 operands\n"},
        ErrorCase{"JumpWithout", "jne", "1:1: JNE takes 1 or 2 operands\n"},
        ErrorCase{"MixedCompare", "cmp 5, [2]",
                  "1:8: CMP cannot mix a value and a cell: one Mode byte covers both operands\n"},
        ErrorCase{"MixedCompareOtherWay", "cmp [n], 0\n.cell n = 1",
                  "1:10: CMP cannot mix a value and a cell: one Mode byte covers both operands\n"},
        // Operand order: which one is the destination, and the form that shows it.
        ErrorCase{"DestinationNotACell", "mov 1, 2",
                  "1:8: operand 2 of MOV is the destination, a cell: write it in brackets, as in "
                  "mov SOURCE, [DESTINATION]\n"},
        ErrorCase{"DestinationWrittenFirst", "mov [10], 5",
                  "1:11: operand 2 of MOV is the destination, a cell: write it in brackets, as in "
                  "mov SOURCE, [DESTINATION]\n"},
        ErrorCase{"ArithmeticDestination", "add 1, [2]",
                  "1:5: operand 1 of ADD is the destination, a cell: write it in brackets, as in "
                  "add [DESTINATION], SOURCE\n"},
        ErrorCase{"ReadStrDestination", "readstr 4",
                  "1:9: operand 1 of READSTR is the destination, a cell: write it in brackets, as "
                  "in readstr [DESTINATION]\n"},
        ErrorCase{"PrintNeedsCell", "print 10",
                  "1:7: operand 1 of PRINT is a cell: write it in brackets\n"},
        ErrorCase{"PopValue", "pop 3",
                  "1:5: POP takes a cell, written in brackets, or no operand to drop the top\n"},
        ErrorCase{"ReadIntValue", "readint 5", "1:9: READINT takes [cell] or [[cell]]\n"},
        ErrorCase{"IndirectElsewhere", "mov [[1]], [2]\npop [[1]]",
                  "1:5: only READINT takes [[cell]]\n2:5: only READINT takes [[cell]]\n"},
        ErrorCase{"StringAsOperand", "push \"a\"", "1:6: a string is only allowed in .string\n"},
        ErrorCase{"SeekModeInCell", "jmp 1, [2]",
                  "1:8: the seek mode is a number or a seek keyword, not a cell\n"},
        ErrorCase{
            "KeywordWithCell", "jmp [7], forward",
            "1:10: 'forward' needs a target, not a cell: give a cell's jump a numeric seek mode\n"},
        ErrorCase{
            "KeywordAsValue", "push backward",
            "1:6: 'backward' is a seek keyword; it can only be the second operand of a jump\n"},
        ErrorCase{"BareCellName", ".cell c = 3\npush c\ncmp c, 1",
                  "2:6: 'c' names a cell: write [c]\n3:5: 'c' names a cell: write [c]\n"},
        // One mistake, one error: an operand in error has no say in the Mode byte.
        ErrorCase{"BareCellNameBesideACell",
                  ".cell secret = 1\n.cell guess = 2\ncmp [guess], secret",
                  "3:14: 'secret' names a cell: write [secret]\n"},
        ErrorCase{"UndefinedBesideAValue", "cmp 5, [x]", "1:9: undefined name 'x'\n"}),
    CaseName<ErrorCase>);

// Labels, constants and cells share one set of names, so a constant cannot reuse a label's name,
// and the second definition is the one reported. Seek keywords are barred in any case, with the
// message keeping the spelling of the source. In "Undefined" both names of one sum are reported,
// at columns 6 and 10. A definition that fails is reported where it fails: the two uses of a in
// "BadDefinitionReportedOnce" add nothing, and the cycle from a through b back to a gives a single
// error at a.
INSTANTIATE_TEST_SUITE_P(
    Names, Errors,
    testing::Values(
        ErrorCase{
            "Undefined", "jmp nowhere\nmov [x + y], [1]",
            "1:5: undefined name 'nowhere'\n2:6: undefined name 'x'\n2:10: undefined name 'y'\n"},
        ErrorCase{"Duplicate", "a: exit 0\n.const a = 1",
                  "2:1: 'a' is already defined on line 1\n"},
        ErrorCase{"KeywordAsName", "forward: exit 0\n.cell Fromend = 1",
                  "1:1: 'forward' is a seek keyword and cannot be a name\n2:1: 'Fromend' is a seek "
                  "keyword and cannot be a name\n"},
        ErrorCase{"SelfReference", ".const a = b + 1\n.const b = a\nexit a",
                  "1:1: 'a' is defined in terms of itself\n"},
        ErrorCase{"BadDefinitionReportedOnce", ".const a = nothing\nexit a\nexit a",
                  "1:12: undefined name 'nothing'\n"}),
    CaseName<ErrorCase>);

// Byte fields do not wrap as operands do: -1 is refused as a mode, though it is a valid 32-bit
// operand. Stray bytes are reported at the first thing that needs a record boundary, and once:
// after 2 bytes both exits start off a boundary, at 2 and at 12, but only the first is named. When
// a label stands before the instruction, the label takes the error in its place. The two rows also
// hold the wording to "2 bytes" and "1 byte".
INSTANTIATE_TEST_SUITE_P(
    Directives, Errors,
    testing::Values(
        ErrorCase{"StringShape", ".string 5, \"a\"\n.string [5]",
                  "1:1: .string takes a cell and a text: .string [index], \"text\"\n2:1: .string "
                  "takes a cell and a text: .string [index], \"text\"\n"},
        ErrorCase{"RecordCount", ".record 1, 2, 3",
                  "1:1: .record takes 4 values: operation code, mode, operand 1, operand 2\n"},
        ErrorCase{"RecordByteFields", ".record 256, -1, 0, 0",
                  "1:9: operation code 256 does not fit a byte (0 to 255)\n1:14: mode -1 does not "
                  "fit a byte (0 to 255)\n"},
        ErrorCase{"RecordCell", ".record [1], 0, 0, 0",
                  "1:9: .record takes plain values, not cells or strings\n"},
        ErrorCase{"BytesEmpty", ".bytes", "1:1: .bytes takes at least one value\n"},
        ErrorCase{"BytesRange", ".bytes 1, 300", "1:11: byte 300 does not fit a byte (0 to 255)\n"},
        // A cell or a string among the values: only they are reported, no value is looked at.
        ErrorCase{"BytesNotPlain", ".bytes 300, [1], x, \"a\"",
                  "1:13: .bytes takes plain values, not cells or strings\n1:21: .bytes takes plain "
                  "values, not cells or strings\n"},
        ErrorCase{"RecordAfterStrayBytes", ".bytes 1, 2\nexit 0\nexit 1",
                  "2:1: record does not start on a record boundary: .bytes before it left 2 bytes "
                  "over\n"},
        ErrorCase{"LabelAfterStrayBytes", ".bytes 1\nend: exit 0",
                  "2:1: label 'end' does not start a record: .bytes before it left 1 byte over\n"}),
    CaseName<ErrorCase>);

// A NUL byte written raw, which a const char* row could not hold.
TEST(Warnings, RawNulInAStringIsSaidOnceAndAssembledAllTheSame) {
  using namespace std::string_literals;
  // The s suffix makes a std::string with its length counted by the compiler, so the NUL bytes
  // reach the assembler; a plain literal would end after the a. No digit may directly follow \0 in
  // such a source, since C++ would read it as part of the octal escape.
  const assembler::AssemblyResult result =
      assembler::Assemble(".string [1], \"a\0b\0\"\nexit 0 \0\npush '\0'\n"s);
  // Outside a string the NUL is an error like any other byte; in a character literal it is the
  // value it looks like.
  EXPECT_EQ(ErrorsText(result.Errors), "2:8: unexpected character '\\x00'\n");
  // The string holds two raw NULs but gives one warning, at the first: the opening quote is column
  // 14, the a 15, the NUL 16.
  EXPECT_EQ(ErrorsText(result.Warnings),
            "1:16: raw NUL byte in a string: printing stops there; write \\0 if it is meant\n");
  // The same warning without any error beside it, to show that a warning alone does not hold the
  // program back.
  const assembler::AssemblyResult clean = assembler::Assemble(".string [1], \"a\0\"\n"s);
  EXPECT_EQ(ErrorsText(clean.Errors), "");
  EXPECT_EQ(clean.Warnings.size(), 1u);
  // The raw NUL takes a cell like any character: a goes to cell 1, the NUL to cell 2, and the
  // closing zero still follows in cell 3.
  EXPECT_EQ(clean.Bytes, Records({{kMov, Imm, 'a', 1}, {kMov, Imm, 0, 2}, {kMov, Imm, 0, 3}}));
}

TEST(Warnings, AreFormattedLikeErrors) {
  const assembler::Diagnostic warning{{3, 7}, "text", assembler::Severity::Warning};
  // Built without a severity, a diagnostic is an error; rows and callers that leave it out depend
  // on that default.
  const assembler::Diagnostic error{{3, 7}, "text"};
  // The position pair is line first, then column, and only the severity word differs between the
  // two texts.
  EXPECT_EQ(assembler::FormatDiagnostic("a.zasm", warning), "a.zasm:3:7: warning: text");
  EXPECT_EQ(assembler::FormatDiagnostic("a.zasm", error), "a.zasm:3:7: error: text");
}

// Each constant names the next, far deeper than a call stack would hold one call a link.
std::string Chain(int links, const std::string& last) {
  std::string source = "exit c0\n";
  for (int i = 0; i < links; ++i) {
    source += ".const c" + std::to_string(i) + " = c" + std::to_string(i + 1) + " + 1\n";
  }
  // The end of the chain stands apart from the loop so that the caller decides what it is: a
  // number lets the chain resolve, "c0" bends it into a cycle.
  return source + ".const c" + std::to_string(links) + " = " + last + "\n";
}

TEST(Names, ALongChainOfDefinitionsResolves) {
  // Each link adds 1 to the final 5, hence 50005. Each name is used on the line before its
  // definition, so nothing is known until the last line has been read.
  EXPECT_EQ(AssembleClean(Chain(50000, "5")), Records({{kExit, Imm, 50005, 0}}));
  // The cycle closes at the far end; it is reported once, where it was entered.
  const assembler::AssemblyResult cycle = assembler::Assemble(Chain(50000, "c0"));
  EXPECT_EQ(ErrorsText(cycle.Errors), "2:1: 'c0' is defined in terms of itself\n");
}

// Mixes a malformed literal with errors in the operands, so that one kind of mistake cannot hide
// another or push it out of line order.
TEST(Errors, EveryLineIsReportedInOrderAndLabelsSurviveABadLine) {
  // Line 2 is malformed, yet its label stays defined: the jump to it is no second error.
  const assembler::AssemblyResult result = assembler::Assemble(
      "cmp 1, [2]\n"
      "back: exit 'xy'\n"
      "jmp back\n"
      "mov 1, 2\n");
  EXPECT_EQ(ErrorsText(result.Errors),
            "1:8: CMP cannot mix a value and a cell: one Mode byte covers both operands\n"
            "2:12: character literal holds more than one character\n"
            "4:8: operand 2 of MOV is the destination, a cell: write it in brackets, as in mov "
            "SOURCE, [DESTINATION]\n");
}

}  // namespace
}  // namespace zelk::tools_test

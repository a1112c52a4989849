// Macros and included files: what they expand to, the errors and their include chain, the
// source map that the debugger reads, and the listing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "assembler/assemble.h"
#include "assembler/read_source.h"
#include "tools_test_support.h"

namespace zelk::tools_test {
namespace {

using enum machine::OpCode;

// Opcodes as the plain bytes that start a record. The expected programs below are built from these
// and compared with the assembler's output byte for byte, either through Records or, as with kExit
// in a Bytes list, directly.
const std::uint8_t kExit = Code(EXIT), kJmp = Code(JMP), kJne = Code(JNE), kPush = Code(PUSH),
                   kMov = Code(MOV), kSub = Code(SUB), kPrintln = Code(PRINTLN);

// Gives gtest the row's own name in place of an index. gtest accepts ASCII letters, digits and
// underscores here and wants each name once per suite, so a new row's Name must keep to that.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& row) {
  return row.param.Name;
}

// An argument is put in with its brackets: push v with [7 + 1] becomes a push of cell 8, while 7
// stays an immediate. The .string line makes one MOV per character and one for the closing zero,
// so "Hi" at 10 fills cells 10 to 12. println [10] is expected with mode Imm and the cell's number
// as its operand.
TEST(Macros, ExpandWithTheirArguments) {
  EXPECT_EQ(AssembleClean(".macro twice v\n"
                          "  push v\n"
                          "  push v\n"
                          ".endm\n"
                          ".macro say cell, text\n"
                          "  .string cell, text\n"
                          "  println cell\n"
                          ".endm\n"
                          "twice 7\n"
                          "twice [7 + 1]\n"
                          "say [10], \"Hi\"\n"),
            Records({{kPush, Imm, 7, 0},
                     {kPush, Imm, 7, 0},
                     {kPush, Cell, 8, 0},
                     {kPush, Cell, 8, 0},
                     {kMov, Imm, 'H', 10},
                     {kMov, Imm, 'i', 11},
                     {kMov, Imm, 0, 12},
                     {kPrintln, Imm, 10, 0}}));
}

// Each use has labels of its own: the jumps of the second use go to the second loop.
TEST(Macros, LabelsAreLocalToEachExpansion) {
  // Both uses jump back by the same distance, 2, yet land on different loops: counted from the
  // record after the jne, 2 - 2 = 0 and 5 - 2 = 3. The body does not define done, so that name is
  // found outside the macro and both uses jump to record 6.
  const assembler::AssemblyResult result = assembler::Assemble(
      ".macro countdown counter\n"
      "again: sub counter, 1\n"
      "  jne again, backward\n"
      "  jmp done\n"
      ".endm\n"
      "countdown [1]\n"
      "countdown [2]\n"
      "done: exit 0\n");
  ASSERT_EQ(ErrorsText(result.Errors), "");
  EXPECT_EQ(result.Bytes, Records({{kSub, Imm, 1, 1},
                                   {kJne, Imm, 2, 2},
                                   {kJmp, Imm, 6, 0},
                                   {kSub, Imm, 2, 1},
                                   {kJne, Imm, 2, 2},
                                   {kJmp, Imm, 6, 0},
                                   {kExit, Imm, 0, 0}}));
  // A label written in a body enters the map with the number of its expansion after an @, which
  // keeps the two loops apart; a label outside macros keeps its plain name.
  EXPECT_EQ(result.Map.Labels,
            (std::map<std::string, std::uint32_t>{{"again@1", 0}, {"again@2", 3}, {"done", 6}}));
  // A record of an expansion maps to its line in the macro's body.
  EXPECT_EQ(result.Map.RecordLines, (std::vector<int>{2, 3, 4, 2, 3, 4, 8}));
}

// The sum a + b is worked out anew for each use: 1 + 2 = 3, then 3 + 0xE4 = 0xE7. These six bytes
// and the four zeros fill one record of ten bytes, so the label here stands at record 1, which is
// the operand the last record's exit holds. Without the padding the label would fall inside a
// record.
TEST(Macros, UseOthersTakeAnyTokensAndReadBytesAgain) {
  EXPECT_EQ(AssembleClean(".macro data a, b\n"
                          "  .bytes a, b, a + b\n"
                          ".endm\n"
                          ".macro op how, x\n"
                          "  how x\n"  // a parameter may stand where the mnemonic does
                          ".endm\n"
                          ".macro mark name\n"
                          "name:\n"  // a parameter's label is the argument's, not the expansion's
                          ".endm\n"
                          "data 1, 2\n"
                          "data 3, 0xE4\n"
                          ".bytes 0, 0, 0, 0\n"
                          "mark here\n"
                          "op exit, here\n"),
            Bytes({1, 2, 3, 3, 0xE4, 0xE7, 0, 0, 0, 0, kExit, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

// One faulty source and the whole text of its errors, one per line as line:column: message. The
// source is given as a string, so its positions carry no file name.
struct ErrorCase {
  const char* Name;
  const char* Source;
  const char* Errors;
  // gtest finds this by argument-dependent lookup when it prints a parameter. Without it a failure
  // would show the struct's raw bytes, which here are mere pointers.
  friend void PrintTo(const ErrorCase& row, std::ostream* out) { *out << row.Name; }
};

class MacroErrors : public testing::TestWithParam<ErrorCase> {};

// Compares the complete text, so a row fails on an extra error, a missing one or a changed order
// as well as on a wrong message or column.
TEST_P(MacroErrors, AreReportedExactly) {
  const assembler::AssemblyResult result = assembler::Assemble(GetParam().Source);
  EXPECT_EQ(ErrorsText(result.Errors), GetParam().Errors) << "in:\n" << GetParam().Source;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MacroErrors,
    testing::Values(
        // In the body: where it is written, and which use it came from; on the using line the
        // caret says enough.
        ErrorCase{"InTheBodyNamesTheUse",
                  ".macro m x\n  jmp nowhere\n  mov 1, x\n.endm\nm 5\nm [1]\n",
                  "2:7: undefined name 'nowhere' (in macro 'm' used on line 5)\n"
                  "5:3: operand 2 of MOV is the destination, a cell: write it in brackets, as in "
                  "mov SOURCE, [DESTINATION]\n"
                  "2:7: undefined name 'nowhere' (in macro 'm' used on line 6)\n"},
        ErrorCase{"NestedUsesNamedInnermostFirst",
                  ".macro inner\n  exit x\n.endm\n.macro outer\n  inner\n.endm\nouter\n",
                  "2:8: undefined name 'x' (in macro 'inner' used on line 5, in macro 'outer' "
                  "used on line 7)\n"},
        ErrorCase{"ArgumentCount", ".macro m a, b\n.endm\nm 1\n.macro n\n.endm\nn 1, 2\n",
                  "3:1: macro 'm' takes 2 arguments (a, b), not 1\n"
                  "6:1: macro 'n' takes no arguments, not 2\n"},
        ErrorCase{"EmptyArgument", ".macro m a, b\n.endm\nm 1,, 2\nm 1,\n",
                  "3:5: expected an argument before ','\n4:5: expected an argument after ','\n"},
        ErrorCase{"UsesItself", ".macro a\n  b\n.endm\n.macro b\n  a\n.endm\na\n",
                  "5:3: macro 'a' uses itself: a -> b -> a (in macro 'b' used on line 2, in "
                  "macro 'a' used on line 7)\n"},
        ErrorCase{"NoEnd", "exit 0\n.macro open x\n  exit x\n",
                  "2:8: '.macro open' has no '.endm' in this file\n"},
        ErrorCase{"EndWithoutStart", "exit 0\n.endm\n", "2:1: '.endm' without '.macro'\n"},
        ErrorCase{"NoNesting", ".macro a\n  .macro b\n.endm\n",
                  "2:3: '.macro' inside the definition of 'a': a macro cannot be defined inside "
                  "another\n"},
        ErrorCase{"Names",
                  ".macro mov\n.endm\n.macro forward\n.endm\n.macro m a, a, backward\n.endm\n"
                  ".macro m\n.endm\n.macro m\n.endm\n.macro\n.endm\n",
                  "1:8: 'mov' is an instruction and cannot name a macro\n"
                  "3:8: 'forward' is a seek keyword and cannot be a name\n"
                  "5:13: parameter 'a' is named twice\n"
                  "5:16: 'backward' is a seek keyword and cannot be a name\n"
                  "9:8: macro 'm' is already defined on line 7\n"
                  "11:7: expected the macro's name after '.macro'\n"},
        ErrorCase{"DuplicateLocalLabel", ".macro m\nx: exit 0\nx: exit 1\n.endm\nm\n",
                  "3:1: 'x' is already defined on line 2 (in macro 'm' used on line 5)\n"},
        ErrorCase{"NoIncludeInABody", ".macro m\n  .include \"x.zasm\"\n.endm\nm\n",
                  "2:3: '.include' cannot be used inside a macro (in macro 'm' used on line 4)\n"},
        ErrorCase{"IncludeNeedsAFile", ".include \"x.zasm\"\n",
                  "1:10: cannot include 'x.zasm': the source was not read from a file\n"}),
    CaseName<ErrorCase>);

// A chain of macros each using the next: the nesting stops at the limit, with one error.
TEST(Macros, NestingHasALimit) {
  std::string source = ".macro m0\n  exit 0\n.endm\n";
  for (int i = 1; i <= 150; ++i) {
    source += ".macro m" + std::to_string(i) + "\n  m" + std::to_string(i - 1) + "\n.endm\n";
  }
  source += "m150\n";
  const assembler::AssemblyResult result = assembler::Assemble(source);
  ASSERT_EQ(result.Errors.size(), 1u);
  // Only the start is compared, since the message goes on through the chain of uses that led
  // there.
  EXPECT_TRUE(result.Errors[0].Message.starts_with(
      "macros expand inside each other more than 100 deep (in macro 'm51' used on line 158"))
      << result.Errors[0].Message;
}

// Ten macros, each using the one before ten times, would give ten billion lines: refused at the
// use, before any is read.
TEST(Macros, ExpansionsHaveALimitOnTheirLines) {
  std::string source = ".macro m0\n  exit 0\n.endm\n";
  for (int i = 1; i <= 10; ++i) {
    source += ".macro m" + std::to_string(i) + "\n";
    for (int j = 0; j < 10; ++j) source += "  m" + std::to_string(i - 1) + "\n";
    source += ".endm\n";
  }
  source += "m3\nm10\nm10\n";
  const assembler::AssemblyResult result = assembler::Assemble(source);
  EXPECT_EQ(ErrorsText(result.Errors),
            "125:1: the expansions of macros and the files included again give more than 1000000 "
            "lines\n");
}

// Arguments that double at each use pass no line budget: their bytes are counted as they are put
// in, and the reading stops there, before they fill the memory.
TEST(Macros, ArgumentsThatDoubleHaveALimitOnTheirBytes) {
  // Each level has a one-line body, and 70 levels stay below the nesting limit of 100, so neither
  // of the other limits can stop this source. After 22 doublings the ones alone number 2^22 =
  // 4194304, and m0 would get 2^70 of them.
  std::string source = ".macro m0 a\n  .bytes a\n.endm\n";
  for (int i = 1; i <= 70; ++i) {
    source +=
        ".macro m" + std::to_string(i) + " a\n  m" + std::to_string(i - 1) + " a + a\n.endm\n";
  }
  source += "m70 1\n";
  const assembler::AssemblyResult result = assembler::Assemble(source);
  ASSERT_EQ(result.Errors.size(), 1u);
  EXPECT_TRUE(result.Errors[0].Message.starts_with(
      "the expansions of macros and the files included again give more than 4194304 bytes"))
      << result.Errors[0].Message;
}

// Each unknown instruction is compared with every macro's name, within the same budget as the
// names of the second pass: the first slips get their suggestion, the rest an error alone.
TEST(Macros, SuggestionsAmongManyMacrosHaveABudget) {
  // Comparing 3000 slips with 3000 names would take nine million comparisons. The last slip,
  // mac2999x, is as close to its macro as the first is to mac0, so its missing suggestion shows
  // that the budget ran out, not that no name was near. The error itself is still given for each
  // line.
  std::string source;
  constexpr int kMany = 3000;
  for (int i = 0; i < kMany; ++i) source += ".macro mac" + std::to_string(i) + "\n.endm\n";
  for (int i = 0; i < kMany; ++i) source += "mac" + std::to_string(i) + "x\n";
  const assembler::AssemblyResult result = assembler::Assemble(source);
  ASSERT_EQ(result.Errors.size(), static_cast<std::size_t>(kMany));
  EXPECT_EQ(result.Errors.front().Message, "unknown instruction 'mac0x'; did you mean 'mac0'?");
  EXPECT_EQ(result.Errors.back().Message, "unknown instruction 'mac2999x'");
}

// A file system in memory: names to texts, a path's identity its lexically normal form.
class Files {
 public:
  // The keys must be in normal form already, because Read looks up the normalised path: a text
  // stored under "./x.zasm" could not be included.
  explicit Files(std::map<std::string, std::string> texts) : texts_(std::move(texts)) {}

  // The reader handed over captures this, so the Files object must outlive the SourceFiles made
  // here; the tests declare the disk first. The first file's text is looked up by the name as
  // given, and at() throws if there is none. Its identity is normalised like that of an included
  // file, so an include that leads back to it is recognised.
  assembler::SourceFiles Open(const std::string& name) {
    return assembler::SourceFiles(name, texts_.at(name), Normal(name),
                                  [this](const std::string& path) { return Read(path); });
  }

 private:
  // Works on the text of the path alone: "sub/../a.zasm" becomes "a.zasm" and "./x.zasm" becomes
  // "x.zasm". Two spellings of one file thus get one identity, which the tests for cycles and
  // repeated files depend on.
  static std::string Normal(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().generic_string();
  }
  // A path that is not in the map gives a result with a Reason and without Ok set. The Reason
  // quotes the path as it was asked for, not its normal form, and becomes part of the expected
  // error text.
  assembler::FileText Read(const std::string& path) {
    assembler::FileText text;
    const auto it = texts_.find(Normal(path));
    if (it == texts_.end()) {
      text.Reason = "cannot open '" + path + "': No such file or directory";
      return text;
    }
    text.Ok = true;
    text.Text = it->second;
    text.Identity = Normal(path);
    return text;
  }
  std::map<std::string, std::string> texts_;
};

// A diagnostic holds its file as a number, so the names come from the same SourceFiles that was
// assembled. The files are taken by reference and read in the body, after the argument's Assemble
// call has added the included ones, so both can stand in one call. An empty text means no errors.
std::string Said(const assembler::AssemblyResult& result, const assembler::SourceFiles& files) {
  std::string text;
  for (const assembler::Diagnostic& d : result.Errors) {
    text += assembler::FormatDiagnostic(files.Name(d.Where.File), d) + "\n";
  }
  return text;
}

TEST(Includes, AreReadRelativeToTheIncludingFileAndMapped) {
  Files disk({{"prog/main.zasm", "exit 1\n.include \"lib/a.zasm\"\nexit 4\n"},
              {"prog/lib/a.zasm", "exit 2\n.include \"b.zasm\"\n"},
              {"prog/lib/b.zasm", "\n\nexit 3\n"}});
  assembler::SourceFiles files = disk.Open("prog/main.zasm");
  // Kept is needed for the checks of map.Records below; the nullptr stands where a listing could
  // be passed.
  const assembler::AssemblyResult result =
      assembler::Assemble(files, nullptr, assembler::RecordPlaces::Kept);
  ASSERT_EQ(Said(result, files), "");
  EXPECT_EQ(
      result.Bytes,
      Records({{kExit, Imm, 1, 0}, {kExit, Imm, 2, 0}, {kExit, Imm, 3, 0}, {kExit, Imm, 4, 0}}));
  const assembler::SourceMap& map = result.Map;
  EXPECT_EQ(map.Files,
            (std::vector<std::string>{"prog/main.zasm", "prog/lib/a.zasm", "prog/lib/b.zasm"}));
  // Lines count within each record's own file, so records 2 and 3 both say 3, one in b.zasm after
  // two blank lines and one in main.zasm. FileOf tells them apart.
  EXPECT_EQ(map.RecordLines, (std::vector<int>{1, 1, 3, 3}));
  EXPECT_EQ(map.FileOf(0), 0);
  EXPECT_EQ(map.FileOf(1), 1);
  EXPECT_EQ(map.FileOf(2), 2);
  EXPECT_EQ(map.FileOf(3), 0);
  // A file included by an included file is brought in by the source's own .include.
  using Via = assembler::SourceMap::RecordPlace::Via;
  ASSERT_EQ(map.Records.size(), 4u);
  // Each row holds the file, the line, how the record came in, and the line of its use, which is 0
  // for a record the source wrote itself.
  const std::vector<std::tuple<int, int, Via, int>> places{{0, 1, Via::Itself, 0},
                                                           {1, 1, Via::Include, 2},
                                                           {2, 3, Via::Include, 2},
                                                           {0, 3, Via::Itself, 0}};
  for (std::size_t record = 0; record < places.size(); ++record) {
    const assembler::SourceMap::RecordPlace& place = map.Records[record];
    EXPECT_EQ(std::tuple(place.Where.File, place.Where.Line, place.From, place.Use.Line),
              places[record])
        << "record " << record;
    EXPECT_EQ(place.Use.File, 0) << "record " << record;
  }
}

TEST(Macros, ARecordOfAnExpansionKeepsItsBodyLineAndTheOutermostUse) {
  const assembler::AssemblyResult result = assembler::Assemble(
      ".macro inner\n  exit 1\n.endm\n.macro outer\n  inner\n.endm\n  outer ; here\n"
      "    exit 2\n",
      assembler::RecordPlaces::Kept);
  ASSERT_TRUE(result.Errors.empty());
  const std::vector<assembler::SourceMap::RecordPlace>& records = result.Map.Records;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(std::tuple(records[0].Where.Line, records[0].Where.Column, records[0].Use.Line,
                       records[0].Use.Column),
            std::tuple(2, 3, 7, 3));
  EXPECT_EQ(records[0].From, assembler::SourceMap::RecordPlace::Via::Macro);
  EXPECT_EQ(std::tuple(records[1].Where.Line, records[1].Where.Column, records[1].Use.Line),
            std::tuple(8, 5, 0));
  EXPECT_EQ(records[1].From, assembler::SourceMap::RecordPlace::Via::Itself);
}

// The places are for a line map alone; the lines and files the debugger reads are always made.
TEST(SourceMap, KeepsTheRecordsPlacesOnlyWhenAsked) {
  constexpr std::string_view kSource = ".macro two\n  exit 1\n  exit 2\n.endm\n  two\nexit 3\n";
  const assembler::AssemblyResult left = assembler::Assemble(kSource);
  const assembler::AssemblyResult kept =
      assembler::Assemble(kSource, assembler::RecordPlaces::Kept);
  ASSERT_TRUE(left.Errors.empty());
  EXPECT_EQ(left.Bytes, kept.Bytes);
  EXPECT_TRUE(left.Map.Records.empty());
  EXPECT_EQ(kept.Map.Records.size(), 3u);
  EXPECT_EQ(left.Map.RecordLines, (std::vector<int>{2, 3, 6}));
  EXPECT_EQ(left.Map.RecordLines, kept.Map.RecordLines);
  EXPECT_EQ(left.Map.FileOf(2), 0);
}

// A semicolon starts a comment only outside quotes, and an escaped quote does not end a string, so
// the fourth row keeps the semicolon between its two escaped quotes. The last row's escape byte
// comes back as the visible text \x1B; printed raw, that sequence would clear a terminal.
TEST(StatementText, IsTheLineWithoutItsCommentAndSurroundingSpace) {
  const std::vector<std::pair<std::string_view, std::string>> cases{
      {"  div [sum], [count]   ; the mean", "div [sum], [count]"},
      {"\tloop: jmp loop, backward\r", "loop: jmp loop, backward"},
      {".string [20], \"a;b\" ; text", ".string [20], \"a;b\""},
      {".string [20], \"say \\\";\\\"\" ;", ".string [20], \"say \\\";\\\"\""},
      {"mov ';', [0] ; a quoted ';'", "mov ';', [0]"},
      {"   ; only a comment", ""},
      {"mov 1, [0]\x1b[2J", "mov 1, [0]\\x1B[2J"},
  };
  for (const auto& [line, text] : cases) EXPECT_EQ(assembler::StatementText(line), text) << line;
}

// No bytes give the algorithm's starting value, and a null pointer is allowed with length 0. The
// single 'a' tells FNV-1a, which mixes the byte in before multiplying, from FNV-1, which
// multiplies first.
TEST(ProgramHash, IsFnv1a64OfTheBytes) {
  EXPECT_EQ(assembler::ProgramHash(nullptr, 0), "cbf29ce484222325");
  const std::uint8_t a[] = {'a'};
  EXPECT_EQ(assembler::ProgramHash(a, 1), "af63dc4c8601ec8c");
}

// Files that each include the next twice read 2^24 times as much as they hold: they are sized
// before they are read.
TEST(Includes, FilesIncludedAgainHaveALimit) {
  // The 24 levels stay below the nesting limit, so the size is what stops this. f24.zasm would be
  // read 2^24 times at 7 bytes, about 117 million bytes against 4194304. The error stands at the
  // first .include of f0.zasm, and the second adds none.
  std::map<std::string, std::string> texts{{"f24.zasm", "exit 0\n"}};
  for (int i = 0; i < 24; ++i) {
    // Ends with the newline, so the two .include directives built from it stand on lines of their
    // own.
    const std::string next = "\"f" + std::to_string(i + 1) + ".zasm\"\n";
    texts["f" + std::to_string(i) + ".zasm"] = ".include " + next + ".include " + next;
  }
  Files disk(texts);
  assembler::SourceFiles files = disk.Open("f0.zasm");
  const assembler::AssemblyResult result = assembler::Assemble(files);
  EXPECT_EQ(Said(result, files),
            "f0.zasm:1:10: error: the expansions of macros and the files included again give "
            "more than 4194304 bytes\n");
}

// A byte-order mark starts an included file as well as the source; a file read twice is no
// error while the budget lasts.
TEST(Includes, StartWithAByteOrderMarkAndMayBeReadAgain) {
  // If the mark were left in the text, push would not be read as an instruction. Including the
  // file twice checks that it is dropped each time.
  Files disk({{"main.zasm", ".include \"lib.zasm\"\n.include \"lib.zasm\"\n"},
              {"lib.zasm", "\xEF\xBB\xBFpush 1\n"}});
  assembler::SourceFiles files = disk.Open("main.zasm");
  const assembler::AssemblyResult result = assembler::Assemble(files);
  EXPECT_EQ(Said(result, files), "");
  EXPECT_EQ(result.Bytes, Records({{kPush, Imm, 1, 0}, {kPush, Imm, 1, 0}}));
}

TEST(Includes, DiagnosticsNameTheFileAndComeInTheOrderOfReading) {
  Files disk({{"main.zasm", "exit x\n.include \"lib.zasm\"\nexit z\n"},
              {"lib.zasm", "exit y\n.macro m\n  exit w\n.endm\n"},
              {"use.zasm", ".include \"lib.zasm\"\nm\n"}});
  assembler::SourceFiles files = disk.Open("main.zasm");
  EXPECT_EQ(Said(assembler::Assemble(files), files),
            "main.zasm:1:6: error: undefined name 'x'\n"
            "lib.zasm:1:6: error: undefined name 'y'\n"
            "main.zasm:3:6: error: undefined name 'z'\n");
  assembler::SourceFiles use = disk.Open("use.zasm");
  EXPECT_EQ(Said(assembler::Assemble(use), use),
            "lib.zasm:1:6: error: undefined name 'y'\n"
            "lib.zasm:3:8: error: undefined name 'w' (in macro 'm' used at use.zasm:2)\n");
}

TEST(Includes, CyclesAndMissingFilesSayTheIncludeChain) {
  Files disk({{"main.zasm", "; main\n.include \"a.zasm\"\n"},
              {"a.zasm", ".include \"sub/b.zasm\"\n"},
              {"sub/b.zasm", ".include \"../a.zasm\"\n.include \"none.zasm\"\n"},
              {"self.zasm", ".include \"./self.zasm\"\n"}});
  assembler::SourceFiles files = disk.Open("main.zasm");
  EXPECT_EQ(Said(assembler::Assemble(files), files),
            "sub/b.zasm:1:10: error: include cycle: main.zasm:2 -> a.zasm:1 -> sub/b.zasm:1 -> "
            "a.zasm\n"
            "sub/b.zasm:2:10: error: cannot open 'sub/none.zasm': No such file or directory "
            "(include chain: main.zasm:2 -> a.zasm:1 -> sub/b.zasm:2 -> sub/none.zasm)\n");
  assembler::SourceFiles self = disk.Open("self.zasm");
  EXPECT_EQ(Said(assembler::Assemble(self), self),
            "self.zasm:1:10: error: include cycle: self.zasm:1 -> self.zasm\n");
}

TEST(Includes, AFileIncludedTwiceIsReadOnceAndMayRepeat) {
  Files disk({{"main.zasm", ".include \"x.zasm\"\n.include \"./x.zasm\"\n.include \"x.zasm\"\n"},
              {"x.zasm", "push 1\n"}});
  assembler::SourceFiles files = disk.Open("main.zasm");
  const assembler::AssemblyResult result = assembler::Assemble(files);
  ASSERT_EQ(Said(result, files), "");
  EXPECT_EQ(result.Bytes, Records({{kPush, Imm, 1, 0}, {kPush, Imm, 1, 0}, {kPush, Imm, 1, 0}}));
  // The main file and x.zasm: three includes in two spellings share one entry, though each adds
  // its record to the program.
  EXPECT_EQ(files.Count(), 2);
}

TEST(Includes, NestingHasALimit) {
  std::map<std::string, std::string> texts;
  // The source f0 is not itself included, so f100 lies 100 includes deep and is still read. Its
  // own .include of f101 would be the 101st and gets the error.
  for (int i = 0; i < 150; ++i) {
    texts["f" + std::to_string(i)] = ".include \"f" + std::to_string(i + 1) + "\"\n";
  }
  texts["f150"] = "exit 0\n";
  Files disk(std::move(texts));
  assembler::SourceFiles files = disk.Open("f0");
  EXPECT_EQ(Said(assembler::Assemble(files), files),
            "f100:1:10: error: included files nest more than 100 deep\n");
}

// Four records of ten bytes and three bytes more make 43. The plus marks a line from a macro's
// expansion; the further records of that line repeat neither number nor text. The line that uses
// say has no bytes beside it, as they belong to the body's line. The byte of ".bytes 3" is set in
// by two places because it continues record 4, and the tab before jmp is widened to eight spaces.
TEST(Listing, ShowsEachLineBesideItsRecordsAndBytes) {
  Files disk({{"main.zasm",
               "; hello\n"
               ".include \"lib.zasm\"\n"
               "start:  say [100], \"Hi\"\n"
               "\tjmp start\n"
               ".bytes 1, 2\n"
               ".bytes 3\n"},
              {"lib.zasm", ".macro say cell, text\n  .string cell, text\n.endm\n"}});
  assembler::SourceFiles files = disk.Open("main.zasm");
  // Passed by pointer and filled while the assembler runs, so its text is read after Assemble has
  // returned.
  assembler::StringListing listing;
  const assembler::AssemblyResult result = assembler::Assemble(files, &listing);
  ASSERT_EQ(Said(result, files), "");
  EXPECT_EQ(listing.Text(),
            "; main.zasm: 4 records, then 3 bytes of a partial record\n"
            "     1                                       ; hello\n"
            "     2                                       .include \"lib.zasm\"\n"
            "; lib.zasm\n"
            "     1                                       .macro say cell, text\n"
            "     2                                         .string cell, text\n"
            "     3                                       .endm\n"
            "; main.zasm\n"
            "     3                                       start:  say [100], \"Hi\"\n"
            "; lib.zasm\n"
            "     2+ 0000  E4 00 48 00 00 00 64 00 00 00    .string cell, text\n"
            "        0001  E4 00 69 00 00 00 65 00 00 00\n"
            "        0002  E4 00 00 00 00 00 66 00 00 00\n"
            "; main.zasm\n"
            "     4  0003  01 00 00 00 00 00 00 00 00 00          jmp start\n"
            "     5  0004  01 02                          .bytes 1, 2\n"
            "     6  0004        03                       .bytes 3\n");
}

}  // namespace
}  // namespace zelk::tools_test

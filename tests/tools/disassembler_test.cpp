// The disassembler's listing of a small file that holds every kind of line it writes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "disassembler/disassemble.h"
#include "disassembler/read_program.h"
#include "tools_test_support.h"

namespace zelk::tools_test {
namespace {

using enum machine::OpCode;

// Every kind of line the listing writes.
Bytes GoldenFile() {
  Bytes file = Records({
      {Code(MOV), Imm, 'H', 10},         // 0
      {Code(MOV), Cell, 65, 10},         // 1
      {Code(READINT), Imm, 5, 0},        // 2: target of a backward jump
      {Code(POP), Imm, 0, 0},            // 3
      {Code(CMP), Cell, 1, 2},           // 4
      {Code(JNE), Imm, 4, 2},            // 5: back to 2
      {Code(JMP), Imm, 0, 0},            // 6: to 0
      {Code(JE), Imm, 1, 3},             // 7: to the last record
      {Code(JMP), Cell, 7, 0},           // 8
      {Code(JMP), Imm, 9, 1},            // 9: forward past the end: no label
      {Code(EXIT), Imm, 0xFFFFFFFF, 0},  // 10
      {0x05, Imm, 0, 0},                 // 11: unknown operation code
      {Code(ADD), 0x01, 1, 2},           // 12: immediate, but not the Mode byte the text writes
      {Code(PRINT), Cell, 10, 0},        // 13: CellMode where the mode means nothing
      {Code(EXIT), Imm, 0, 1},           // 14: an unused operand that is not 0
      {Code(POP), Imm, 3, 0},            // 15: "pop" would write 0
      {Code(PRINTLN), Imm, 10, 0},       // 16
  });
  file.insert(file.end(), {0xE4, 0x00, 0x7F});
  return file;
}

TEST(Disassembler, GoldenListing) {
  EXPECT_EQ(disassembler::Disassemble(GoldenFile()),
            "; 17 records, then 3 bytes of a partial record\n"
            "L0:\n"
            "    mov 72, [10]                    ; 0000  E4 00 48 00 00 00 0A 00 00 00  'H'\n"
            "    mov [65], [10]                  ; 0001  E4 D0 41 00 00 00 0A 00 00 00\n"
            "L2:\n"
            "    readint [[5]]                   ; 0002  A3 00 05 00 00 00 00 00 00 00\n"
            "    pop                             ; 0003  E1 00 00 00 00 00 00 00 00 00\n"
            "    cmp [1], [2]                    ; 0004  02 D0 01 00 00 00 02 00 00 00\n"
            "    jne L2, backward                ; 0005  04 00 04 00 00 00 02 00 00 00\n"
            "    jmp L0                          ; 0006  01 00 00 00 00 00 00 00 00 00\n"
            "    je L16, fromend                 ; 0007  03 00 01 00 00 00 03 00 00 00\n"
            "    jmp [7]                         ; 0008  01 D0 07 00 00 00 00 00 00 00\n"
            "    jmp 9, 1                        ; 0009  01 00 09 00 00 00 01 00 00 00\n"
            "    exit -1                         ; 0010  00 00 FF FF FF FF 00 00 00 00\n"
            "    .record 0x05, 0x00, 0x00000000, 0x00000000 ; 0011  05 00 00 00 00 00 00 00 00 00\n"
            "    .record 0xF0, 0x01, 0x00000001, 0x00000002 ; 0012  F0 01 01 00 00 00 02 00 00 00\n"
            "    .record 0xA0, 0xD0, 0x0000000A, 0x00000000 ; 0013  A0 D0 0A 00 00 00 00 00 00 00\n"
            "    .record 0x00, 0x00, 0x00000000, 0x00000001 ; 0014  00 00 00 00 00 00 01 00 00 00\n"
            "    .record 0xE1, 0x00, 0x00000003, 0x00000000 ; 0015  E1 00 03 00 00 00 00 00 00 00\n"
            "L16:\n"
            "    println [10]                    ; 0016  A1 00 0A 00 00 00 00 00 00 00\n"
            "    .bytes 0xE4, 0x00, 0x7F         ; 0017  E4 00 7F\n");
}

TEST(Disassembler, EmptyFile) { EXPECT_EQ(disassembler::Disassemble({}), "; 0 records\n"); }

TEST(Disassembler, SaysWhenTheFileWentOnPastWhatItLists) {
  EXPECT_EQ(disassembler::Disassemble(Records({{Code(EXIT), Imm, 7, 0}}), true),
            "; 1 record\n"
            "; the file goes on past byte 10, out of the machine's reach: the rest is not listed\n"
            "    exit 7                          ; 0000  00 00 07 00 00 00 00 00 00 00\n");
}

// The limit stands in for the machine's 2^31 - 1 bytes, which a test cannot afford to read.
TEST(ReadProgram, ReadsUpToTheLimitAndSaysWhetherTheFileGoesOn) {
  const std::filesystem::path dir = testing::TempDir();
  const std::string name = (dir / "read_program_test.zelk").string();
  const Bytes file = FileMaker(9).Make(30);
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  struct Row {
    std::size_t Limit;
    std::size_t Read;
    bool CutShort;
  };
  for (const Row row : {Row{100, 30, false}, Row{31, 30, false}, Row{30, 30, false},
                        Row{29, 29, true}, Row{1, 1, true}}) {
    const disassembler::ProgramBytes read = disassembler::ReadProgram(name, row.Limit);
    EXPECT_EQ((std::pair{read.OpenError, read.ReadError}), (std::pair{0, 0}));
    EXPECT_EQ(read.Bytes, Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(row.Read)))
        << "limit " << row.Limit;
    EXPECT_EQ(read.CutShort, row.CutShort) << "limit " << row.Limit;
  }
  std::filesystem::remove(name);

  // A device that never ends is read just as far (where the system has one).
  if (std::filesystem::exists("/dev/zero")) {
    const disassembler::ProgramBytes zeros = disassembler::ReadProgram("/dev/zero", 100000);
    EXPECT_EQ(zeros.Bytes, Bytes(100000, 0));
    EXPECT_TRUE(zeros.CutShort);
  }
}

TEST(ReadProgram, GivesTheErrorOfTheOpenOrTheRead) {
  const disassembler::ProgramBytes missing = disassembler::ReadProgram("/no/such/file.zelk");
  EXPECT_EQ((std::pair{missing.OpenError, missing.ReadError}), (std::pair{ENOENT, 0}));
  const disassembler::ProgramBytes folder = disassembler::ReadProgram(testing::TempDir());
  // A directory does not open, or it opens but does not read, as the system has it.
  if (folder.OpenError == 0) {
    EXPECT_EQ(folder.ReadError, EISDIR);
  }
  EXPECT_TRUE(folder.Bytes.empty());
}

// The one-record formatter is the listing's own: each record's line holds exactly its text
// between the indentation and the "; NNNN" comment.
TEST(FormatRecord, IsTheListingsInstructionText) {
  FileMaker maker(5);
  std::vector<Bytes> files{GoldenFile()};
  for (std::size_t length = 0; length < 200; length += 7) files.push_back(maker.Make(length));
  for (const Bytes& file : files) {
    const auto count = static_cast<std::uint32_t>(file.size() / machine::RecordSize);
    std::istringstream listing(disassembler::Disassemble(file));
    std::string line;
    std::getline(listing, line);  // the summary
    for (std::uint32_t i = 0; i < count; ++i) {
      do std::getline(listing, line);
      while (line.ends_with(":"));  // a label
      const std::size_t at = i * machine::RecordSize;
      const TZELKInstruction record =
          machine::DecodeInstruction(std::span(file).subspan(at).first<machine::RecordSize>());
      const std::string text = disassembler::FormatRecord(record, i, count);
      char number[16];
      std::snprintf(number, sizeof number, " ; %04u ", static_cast<unsigned>(i));
      const std::size_t comment = line.find(number);
      ASSERT_NE(comment, std::string::npos) << line;
      std::string between = line.substr(4, comment - 4);
      while (!between.empty() && between.back() == ' ') between.pop_back();
      EXPECT_EQ(line.substr(0, 4), "    ");
      EXPECT_EQ(between, text) << "record " << i << " of " << count;
    }
  }
}

// A jump's label depends on the file's record count: one that lands past the end has none.
TEST(FormatRecord, LabelsOnlyTargetsInTheFile) {
  const TZELKInstruction jump{Code(JMP), Imm, 9, 1};
  EXPECT_EQ(disassembler::FormatRecord(jump, 9, 19), "jmp 9, 1");
  EXPECT_EQ(disassembler::FormatRecord(jump, 9, 20), "jmp L19, forward");
  EXPECT_EQ(disassembler::FormatRecord({Code(JNE), Imm, 4, 2}, 5, 6), "jne L2, backward");
  EXPECT_EQ(disassembler::FormatRecord({Code(JE), Imm, 1, 3}, 0, 1), "je L0, fromend");
  EXPECT_EQ(disassembler::FormatRecord({Code(JMP), Imm, 3, 0}, 0, 4), "jmp L3");
  EXPECT_EQ(disassembler::FormatRecord({Code(JMP), Imm, 3, 4}, 0, 4), "jmp 3, 4");
  EXPECT_EQ(disassembler::FormatRecord({0x05, Imm, 0, 0}, 0, 1),
            ".record 0x05, 0x00, 0x00000000, 0x00000000");
}

}  // namespace
}  // namespace zelk::tools_test

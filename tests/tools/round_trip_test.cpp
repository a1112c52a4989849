// Assembling what the disassembler prints gives back the file byte for byte: random files and
// every example.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "dis/disassembler.h"
#include "tools_test_support.h"

namespace zelk::tools_test {
namespace {

// Returns an empty string when the round trip holds, else what went wrong.
std::string RoundTrip(const Bytes& file) {
  const std::string text = disassembler::Disassemble(file);
  const assembler::AssemblyResult back = assembler::Assemble(text);
  if (!back.Errors.empty()) return "the listing does not assemble:\n" + ErrorsText(back.Errors) + text;
  if (back.Bytes != file) return "the listing assembles to other bytes:\n" + text;
  return "";
}

// Uniform bytes would almost never form an instruction, so the fields are drawn from the values
// where the forms differ: known codes, the two Mode bytes, zero operands, jump targets in and
// out of the file, printable characters, the sign bit.
class FileMaker {
 public:
  explicit FileMaker(std::uint32_t seed) : random_(seed) {}

  Bytes Make(std::size_t length) {
    Bytes file(length);
    const std::size_t records = length / machine::RecordSize;
    for (std::size_t i = 0; i < records; ++i) {
      const TZELKInstruction r{OpCodeByte(), ModeByte(), Operand(records), Operand(records)};
      const machine::RecordBytes b = machine::EncodeInstruction(r);
      std::copy(b.begin(), b.end(), file.begin() + static_cast<std::ptrdiff_t>(i * machine::RecordSize));
    }
    for (std::size_t i = records * machine::RecordSize; i < length; ++i) file[i] = Byte();
    return file;
  }

 private:
  std::uint32_t Pick(std::uint32_t below) { return std::uniform_int_distribution<std::uint32_t>(0, below - 1)(random_); }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Pick(256)); }

  std::uint8_t OpCodeByte() {
    if (Pick(4) == 0) return Byte();
    return static_cast<std::uint8_t>(machine::OpTable[Pick(machine::OpTable.size())].Code);
  }

  std::uint8_t ModeByte() {
    switch (Pick(5)) {
      case 0: return Byte();
      case 1:
      case 2: return machine::ImmediateMode;
      default: return machine::CellMode;
    }
  }

  std::uint32_t Operand(std::size_t records) {
    const auto s = static_cast<std::uint32_t>(records);
    switch (Pick(8)) {
      case 0:
      case 1: return 0;
      case 2: return Pick(s + 2);                  // a record index, or just past the end
      case 3: return Pick(4);                      // seek modes 0 to 3
      case 4: return 0x20 + Pick(0x60);            // printable, and the characters ' and \ .
      case 5: return 0xFFFFFFFF - Pick(4);
      case 6: return 0x80000000u + Pick(2);
      default: return std::uniform_int_distribution<std::uint32_t>()(random_);
    }
  }

  std::mt19937 random_;
};

TEST(RoundTrip, RandomFilesOfEveryShortLength) {
  FileMaker maker(20240611);
  for (std::size_t length = 0; length <= 64; ++length) {
    for (int n = 0; n < 60; ++n) {
      const Bytes file = maker.Make(length);
      const std::string fault = RoundTrip(file);
      ASSERT_EQ(fault, "") << "length " << length;
    }
  }
}

TEST(RoundTrip, RandomLongerFiles) {
  FileMaker maker(7);
  std::mt19937 lengths(11);
  for (int n = 0; n < 300; ++n) {
    const Bytes file = maker.Make(std::uniform_int_distribution<std::size_t>(65, 2000)(lengths));
    const std::string fault = RoundTrip(file);
    ASSERT_EQ(fault, "") << "file " << n << " of " << file.size() << " bytes";
  }
}

TEST(RoundTrip, UniformRandomBytes) {
  std::mt19937 random(3);
  for (int n = 0; n < 1000; ++n) {
    Bytes file(std::uniform_int_distribution<std::size_t>(0, 120)(random));
    for (std::uint8_t& b : file) b = static_cast<std::uint8_t>(random());
    const std::string fault = RoundTrip(file);
    ASSERT_EQ(fault, "") << "file " << n;
  }
}

TEST(RoundTrip, EveryExample) {
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZELK_EXAMPLES_DIR)) {
    if (entry.path().extension() != ".zasm") continue;
    ++seen;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream source;
    source << in.rdbuf();
    const Bytes program = AssembleClean(source.str());
    EXPECT_FALSE(program.empty()) << entry.path();
    EXPECT_EQ(RoundTrip(program), "") << entry.path();
  }
  EXPECT_GE(seen, 5u) << "examples not found in " << ZELK_EXAMPLES_DIR;
}

}  // namespace
}  // namespace zelk::tools_test

// Assembling what the disassembler prints gives back the file byte for byte: random files and
// every example.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "assembler/assemble.h"
#include "assembler/source_files.h"
#include "disassembler/disassemble.h"
#include "tools_test_support.h"

namespace zelk::tools_test {
namespace {

// Returns an empty string when the round trip holds, else what went wrong.
std::string RoundTrip(const Bytes& file) {
  // The listing is assembled as plain text without a file. Errors are looked at before the bytes,
  // so a listing that cannot be read is reported with its diagnostics and not as a mere
  // difference; both messages end with the listing itself.
  const std::string text = disassembler::Disassemble(file);
  const assembler::AssemblyResult back = assembler::Assemble(text);
  if (!back.Errors.empty()) {
    return "the listing does not assemble:\n" + ErrorsText(back.Errors) + text;
  }
  if (back.Bytes != file) return "the listing assembles to other bytes:\n" + text;
  return "";
}

TEST(RoundTrip, RandomFilesOfEveryShortLength) {
  // With ten-byte records, lengths 0 to 64 cover the empty file, up to six whole records and each
  // possible tail of 1 to 9 bytes. The fixed seed repeats the same files, though another standard
  // library may draw others from its distributions.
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
  // The lengths have a generator of their own and start at 65, where the test before ends.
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
    // The cast keeps the low eight bits of each 32-bit draw.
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
    // Binary mode keeps line endings as they are in the file.
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream source;
    source << in.rdbuf();
    // Read as zelk-asm reads it, so that its includes are found beside it.
    const std::string text = source.str();
    assembler::SourceFiles files(entry.path().string(), text, {}, assembler::ReadSourceFile);
    const assembler::AssemblyResult result = assembler::Assemble(files);
    EXPECT_EQ(ErrorsText(result.Errors), "") << entry.path();
    const Bytes& program = result.Bytes;
    // An empty program would pass the round trip without testing anything.
    EXPECT_FALSE(program.empty()) << entry.path();
    EXPECT_EQ(RoundTrip(program), "") << entry.path();
  }
  // Without this count, a directory holding no examples would let the test pass with nothing
  // checked.
  EXPECT_GE(seen, 5u) << "examples not found in " << ZELK_EXAMPLES_DIR;
}

}  // namespace
}  // namespace zelk::tools_test

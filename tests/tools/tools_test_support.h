// Helpers shared by the tool tests: records to bytes, assembly that must succeed, random files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/assemble.h"
#include "machine/instruction.h"

namespace zelk::tools_test {

using Bytes = std::vector<std::uint8_t>;
using machine::TZELKInstruction;

inline constexpr std::uint8_t Cell = machine::CellMode;
inline constexpr std::uint8_t Imm = machine::ImmediateMode;

inline std::uint8_t Code(machine::OpCode code) { return static_cast<std::uint8_t>(code); }

inline Bytes Records(std::initializer_list<TZELKInstruction> records) {
  Bytes out;
  for (const TZELKInstruction& r : records) {
    const machine::RecordBytes b = machine::EncodeInstruction(r);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

inline std::string ErrorsText(const assembler::Diagnostics& errors) {
  std::string text;
  for (const assembler::Diagnostic& d : errors) {
    text += std::to_string(d.Where.Line) + ":" + std::to_string(d.Where.Column) + ": " + d.Message +
            "\n";
  }
  return text;
}

// Assembles text that must have no errors; a failure shows them.
inline Bytes AssembleClean(std::string_view source) {
  const assembler::AssemblyResult result = assembler::Assemble(source);
  EXPECT_EQ(ErrorsText(result.Errors), "") << "in:\n" << source;
  return result.Bytes;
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
      std::copy(b.begin(), b.end(),
                file.begin() + static_cast<std::ptrdiff_t>(i * machine::RecordSize));
    }
    for (std::size_t i = records * machine::RecordSize; i < length; ++i) file[i] = Byte();
    return file;
  }

 private:
  std::uint32_t Pick(std::uint32_t below) {
    return std::uniform_int_distribution<std::uint32_t>(0, below - 1)(random_);
  }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Pick(256)); }

  std::uint8_t OpCodeByte() {
    if (Pick(4) == 0) return Byte();
    return static_cast<std::uint8_t>(machine::OpTable[Pick(machine::OpTable.size())].Code);
  }

  std::uint8_t ModeByte() {
    switch (Pick(5)) {
      case 0:
        return Byte();
      case 1:
      case 2:
        return machine::ImmediateMode;
      default:
        return machine::CellMode;
    }
  }

  std::uint32_t Operand(std::size_t records) {
    const auto s = static_cast<std::uint32_t>(records);
    switch (Pick(8)) {
      case 0:
      case 1:
        return 0;
      case 2:
        return Pick(s + 2);  // a record index, or just past the end
      case 3:
        return Pick(4);  // seek modes 0 to 3
      case 4:
        return 0x20 + Pick(0x60);  // printable, and the characters ' and \ .
      case 5:
        return 0xFFFFFFFF - Pick(4);
      case 6:
        return 0x80000000u + Pick(2);
      default:
        return std::uniform_int_distribution<std::uint32_t>()(random_);
    }
  }

  std::mt19937 random_;
};

}  // namespace zelk::tools_test

// Helpers shared by the tool tests: records to bytes, and assembly that must succeed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "asm/assembler.h"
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
    text += std::to_string(d.Where.Line) + ":" + std::to_string(d.Where.Column) + ": " + d.Message + "\n";
  }
  return text;
}

// Assembles text that must have no errors; a failure shows them.
inline Bytes AssembleClean(std::string_view source) {
  const assembler::AssemblyResult result = assembler::Assemble(source);
  EXPECT_EQ(ErrorsText(result.Errors), "") << "in:\n" << source;
  return result.Bytes;
}

}  // namespace zelk::tools_test

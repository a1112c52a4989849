// How the debugger and the tracer write records, values and the machine's state.
#include "debugger/display.h"

#include <algorithm>
#include <cstdio>

#include "disassembler/disassemble.h"
#include "failures/failures.h"
#include "machine/console_instructions.h"
#include "machine/console_port.h"

namespace zelk::debugger {
namespace {

constexpr std::uint32_t kCellsPerRow = 8;

// Takes what the PRINT handler writes.
class TextCatcher final : public machine::ConsolePort {
 public:
  std::optional<std::string_view> ReadConsoleLine() override { return std::string_view(); }
  // Each write replaces the text before it, so only the last one is kept, and a line is stored
  // without a line end.
  void WriteConsoleText(std::string_view text) override { Text = text; }
  void WriteConsoleLine(std::string_view text) override { Text = text; }
  std::string Text;
};

}  // namespace

// Pads to four digits and never cuts: 7 gives 0007 and 12345 stays whole. The cast makes the
// argument fit %ld whatever type std::int32_t is.
std::string RecordIndex(std::int32_t record) {
  char text[16];
  std::snprintf(text, sizeof text, "%04ld", static_cast<long>(record));
  return text;
}

// Reads the bits as a signed number, so 4294967295 is written as -1.
std::string Value(std::uint32_t value) { return std::to_string(static_cast<std::int32_t>(value)); }

// Cell 3 holding 4294967295 gives [3] = -1 (0xFFFFFFFF).
std::string CellLine(std::uint32_t cell, std::uint32_t value) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(value));
  return "[" + std::to_string(cell) + "] = " + Value(value) + " (" + hex + ")";
}

// The letter overrides the value's own signedness. Any letter not listed falls back to it, so an
// unknown format still prints a number.
std::string FormatValue(ExprValue value, char format) {
  switch (format) {
    case 'x': {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(value.Bits));
      return hex;
    }
    case 'u':
      return std::to_string(value.Bits);
    case 'd':
      return Value(value.Bits);
    case 'c': {
      const std::string note = disassembler::CharacterNote(value.Bits);
      return Value(value.Bits) + (note.empty() ? "" : " " + note);
    }
    default:
      return value.Unsigned ? std::to_string(value.Bits) : Value(value.Bits);
  }
}

// Rows start at `first`, not at multiples of eight: 10 cells from 4 give the rows 4..11 and
// 12..13. A start past the memory gives an empty text.
std::string CellRows(const machine::MachineState& s, std::uint32_t first, std::uint32_t count,
                     char format) {
  std::string text;
  // Added in 64 bits, since a large count would wrap round in 32 and end the range too early.
  const std::uint64_t end =
      std::min<std::uint64_t>(std::uint64_t{first} + count, machine::CellCount);
  for (std::uint64_t row = first; row < end; row += kCellsPerRow) {
    const std::uint64_t last = std::min<std::uint64_t>(end, row + kCellsPerRow) - 1;
    text += "[" + std::to_string(row) + ".." + std::to_string(last) + "] =";
    for (std::uint64_t cell = row; cell <= last; ++cell) {
      text += " " + FormatValue({(*s.Cells)[static_cast<std::size_t>(cell)], false}, format);
    }
    text += "\n";
  }
  return text;
}

std::string FlagsLine(const machine::MachineState& s) {
  return std::string("EqualFlag ") + (s.EqualFlag ? "1" : "0") + "  CompareArmed " +
         (s.CompareArmed ? "1" : "0") + "  depth " + std::to_string(s.Stack.Size());
}

std::string Quoted(std::string_view bytes) {
  std::string text = "\"";
  for (const char c : bytes) {
    // As an unsigned value, a byte from 0x80 up is not taken for a control character where char is
    // signed. Such bytes pass through unchanged, which leaves UTF-8 text readable.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      case '"':
      case '\\':
        text += '\\';
        text += c;
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(byte));
          text += hex;
        } else {
          text += c;
        }
    }
  }
  return text + "\"";
}

// Lists the cells an instruction names, including numbers beyond the memory, which the caller must
// drop before using them as an index. It has to run before the instruction does, as one case reads
// a cell. An unknown opcode gives an empty list.
std::vector<std::uint32_t> OperandCells(const machine::TZELKInstruction& ins,
                                        const machine::MachineState& s) {
  using machine::OperandUse;
  std::vector<std::uint32_t> cells;
  const std::optional<machine::OpInfo> op = machine::LookUpOpCode(ins.OpCode);
  if (!op) return cells;
  const bool cellMode = machine::IsCellMode(ins.Mode);
  const std::array<OperandUse, 2> uses{op->Use1, op->Use2};
  const std::array<std::uint32_t, 2> operands{ins.Operand1, ins.Operand2};
  for (std::size_t i = 0; i < 2; ++i) {
    switch (uses[i]) {
      case OperandUse::Source:
      case OperandUse::PopTarget:
        // In the other mode the operand is no cell number, so there is nothing to list.
        if (cellMode) cells.push_back(operands[i]);
        break;
      case OperandUse::Destination:
      case OperandUse::TextStart:
        cells.push_back(operands[i]);
        break;
      case OperandUse::ReadIntTarget:
        cells.push_back(operands[i]);
        // Here the operand's cell holds the number of the target cell, so both are listed. The
        // range test guards the read: if cell 5 holds 20, the list gets 5 and 20.
        if (!cellMode && operands[i] < machine::CellCount) {
          cells.push_back((*s.Cells)[operands[i]]);
        }
        break;
      case OperandUse::None:
      case OperandUse::SeekMode:
        break;
    }
  }
  return cells;
}

// Runs the machine's own PRINT handler on a made-up instruction, with the catcher as its console,
// so the text follows the same rules as the program's output and none of it reaches the real
// console.
std::string PrintedText(machine::MachineState& s, std::uint32_t cell) {
  TextCatcher catcher;
  const machine::TZELKInstruction print{static_cast<std::uint8_t>(machine::OpCode::PRINT),
                                        machine::ImmediateMode, cell, 0};
  machine::ExecutePrint(s, print, catcher);
  return catcher.Text;
}

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  // The separator depends on the text so far, not on the position, so empty names at the front
  // leave no comma.
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace zelk::debugger

// Console instructions: texts from cells, lines onto the stack, numbers into cells.
#include "machine/console_instructions.h"

#include <algorithm>
#include <array>
#include <string>

#include "failures/failures.h"
#include "machine/parse_integer.h"
#include "platform/text.h"

namespace zelk::machine {
namespace {

std::string CellText(const std::uint32_t* cells, std::size_t count) {
  std::string text;
  // A run of ASCII cells is sized first and copied in one go: the common text.
  std::size_t end = 0;
  while (end < count && cells[end] != 0 && (cells[end] & 0xFF80u) == 0) ++end;
  text.resize(end);
  for (std::size_t k = 0; k < end; ++k) text[k] = static_cast<char>(cells[k]);
  for (std::size_t i = end; i < count && cells[i] != 0; ++i) AppendCellCharacter(text, cells[i]);
  return text;
}

}  // namespace

void AppendCellCharacter(std::string& text, std::uint32_t cell) {
  const auto unit = static_cast<char16_t>(cell & 0xFFFFu);
  if (unit < 0x80) {
    text.push_back(static_cast<char>(unit));
  } else {
    platform::AppendNarrowChar(text, unit);
  }
}

void ConsolePort::WriteConsoleCells(const std::uint32_t* cells, std::size_t count, bool lineEnd) {
  const std::string text = failures::GuardMemory([&] { return CellText(cells, count); });
  if (lineEnd) {
    WriteConsoleLine(text);
  } else {
    WriteConsoleText(text);
  }
}

void ExecutePrint(MachineState& s, const TZELKInstruction& ins, ConsolePort& console) {
  const auto start = static_cast<std::int32_t>(ins.Operand1);
  if (start < 0) failures::RaiseRangeError();
  WriteCellText(s, ins.Operand1, static_cast<OpCode>(ins.OpCode) == OpCode::PRINTLN, console);
  failures::CheckIO();
}

bool ExecuteReadStr(MachineState& s, const TZELKInstruction& ins, ConsolePort& console) {
  std::uint32_t& length = s.Cell(ins.Operand1);
  const std::optional<std::string_view> line = console.ReadConsoleLine();
  if (!line) return false;
  failures::CheckIO();
  length = static_cast<std::uint32_t>(line->size());
  s.Stack.PushBytesLastFirst(*line);
  return true;
}

bool ExecuteReadInt(MachineState& s, const TZELKInstruction& ins, ConsolePort& console) {
  // Immediate mode stores through the cell: the one indirect destination of the machine.
  std::uint32_t& named = s.Cell(ins.Operand1);
  std::uint32_t& target = IsCellMode(ins.Mode) ? named : s.Cell(named);
  const std::optional<std::string_view> line = console.ReadConsoleLine();
  if (!line) return false;
  failures::CheckIO();
  // A short ASCII line, the common number, is its own wide text in every narrow encoding.
  std::array<char16_t, 32> ascii;
  if (line->size() <= ascii.size() &&
      std::all_of(line->begin(), line->end(), [](char c) { return (c & 0x80) == 0; })) {
    std::copy(line->begin(), line->end(), ascii.begin());
    target = static_cast<std::uint32_t>(ParseInteger({ascii.data(), line->size()}).Value);
    return true;
  }
  const std::u16string wide = failures::GuardMemory([&] { return platform::NarrowToWide(*line); });
  target = static_cast<std::uint32_t>(ParseInteger(wide).Value);
  return true;
}

bool ExecuteConsoleInstruction(MachineState& s, const TZELKInstruction& ins, ConsolePort& console) {
  switch (static_cast<OpCode>(ins.OpCode)) {
    case OpCode::PRINT:
    case OpCode::PRINTLN:
      ExecutePrint(s, ins, console);
      return true;
    case OpCode::READSTR:
      return ExecuteReadStr(s, ins, console);
    case OpCode::READINT:
      return ExecuteReadInt(s, ins, console);
    default:
      return true;  // no console instruction
  }
}

bool MustWaitForInput(const MachineState& s, const TZELKInstruction& ins, ConsolePort& console) {
  const auto code = static_cast<OpCode>(ins.OpCode);
  if (!IsConsoleRead(ins.OpCode)) return false;
  // A read that fails a cell check fails before it reads, so it never waits.
  if (ins.Operand1 >= CellCount) return false;
  if (code == OpCode::READINT && !IsCellMode(ins.Mode) && (*s.Cells)[ins.Operand1] >= CellCount)
    return false;
  return !console.ConsoleLineReady();
}

}  // namespace zelk::machine

// Console instructions: texts from cells, lines onto the stack, numbers into cells.
#include "machine/console_instructions.h"

#include <string>

#include "failures/failures.h"
#include "machine/parse_integer.h"
#include "platform/text.h"

namespace zelk::machine {
namespace {

// The bound is one below the cell count: the last cell never belongs to a text.
constexpr std::int32_t kTextBound = static_cast<std::int32_t>(CellCount - 1);

std::string CellText(const MachineState& s, std::int32_t start) {
  std::string text;
  const auto& cells = *s.Cells;
  auto i = static_cast<std::size_t>(start);
  const auto bound = static_cast<std::size_t>(kTextBound);
  // A run of ASCII cells is sized first and copied in one go: the common text.
  std::size_t end = i;
  while (end < bound && cells[end] != 0 && (cells[end] & 0xFF80u) == 0) ++end;
  text.resize(end - i);
  for (std::size_t k = 0; i < end; ++i, ++k) text[k] = static_cast<char>(cells[i]);
  for (; i < bound && cells[i] != 0; ++i) {
    const auto unit = static_cast<char16_t>(cells[i] & 0xFFFFu);
    if (unit < 0x80) {
      text.push_back(static_cast<char>(unit));
    } else {
      platform::AppendNarrowChar(text, unit);
    }
  }
  return text;
}

}  // namespace

void ExecutePrint(MachineState& s, const TZELKInstruction& ins, ConsolePort& console) {
  const auto start = static_cast<std::int32_t>(ins.Operand1);
  if (start < 0) failures::RaiseRangeError();
  const std::string text = failures::GuardMemory([&] { return CellText(s, start); });
  if (static_cast<OpCode>(ins.OpCode) == OpCode::PRINTLN) {
    console.WriteConsoleLine(text);
  } else {
    console.WriteConsoleText(text);
  }
  failures::CheckIO();
}

void ExecuteReadStr(MachineState& s, const TZELKInstruction& ins, ConsolePort& console) {
  std::uint32_t& length = s.Cell(ins.Operand1);
  const std::string line = console.ReadConsoleLine();
  failures::CheckIO();
  length = static_cast<std::uint32_t>(line.size());
  s.Stack.PushBytesLastFirst(line);
}

void ExecuteReadInt(MachineState& s, const TZELKInstruction& ins, ConsolePort& console) {
  // Immediate mode stores through the cell: the one indirect destination of the machine.
  std::uint32_t& named = s.Cell(ins.Operand1);
  std::uint32_t& target = IsCellMode(ins.Mode) ? named : s.Cell(named);
  const std::string line = console.ReadConsoleLine();
  failures::CheckIO();
  const std::u16string wide = failures::GuardMemory([&] { return platform::NarrowToWide(line); });
  target = static_cast<std::uint32_t>(ParseInteger(wide).Value);
}

void ExecuteConsoleInstruction(MachineState& s, const TZELKInstruction& ins, ConsolePort& console) {
  switch (static_cast<OpCode>(ins.OpCode)) {
    case OpCode::PRINT:
    case OpCode::PRINTLN:
      return ExecutePrint(s, ins, console);
    case OpCode::READSTR:
      return ExecuteReadStr(s, ins, console);
    case OpCode::READINT:
      return ExecuteReadInt(s, ins, console);
    default:
      return;  // no console instruction
  }
}

}  // namespace zelk::machine

// Console instructions.
//
//   PRINT    write the text of the cells from op1 up to the first cell that is 0
//   PRINTLN  the same, then a line end
//   READSTR  read a line; Cells[op1] := its length; push its bytes, the first byte on top
//   READINT  read a line as an integer into Cells[op1] (CellMode) or Cells[Cells[op1]]
//
// A cell's character is its low 16 bits, converted on its own; no cell from 65535 on is read.
// Console errors end the run through CheckIO with no cell or stack element changed. A read that
// finds no whole line yet changes nothing and returns false; it is executed again later.
#pragma once

#include "machine/console_port.h"
#include "machine/instruction.h"
#include "machine/machine_state.h"

namespace zelk::machine {

void ExecutePrint(MachineState& s, const TZELKInstruction& ins, ConsolePort& console);
// PRINT or PRINTLN (`lineEnd`) of the text from cell `start`, which is not negative; the caller
// runs CheckIO.
inline void WriteCellText(MachineState& s, std::uint32_t start, bool lineEnd,
                          ConsolePort& console) {
  // The bound is one below the cell count: the last cell never belongs to a text.
  constexpr std::uint32_t kTextBound = CellCount - 1;
  const std::uint32_t count = start < kTextBound ? kTextBound - start : 0;
  console.WriteConsoleCells(s.Cells->data() + (count != 0 ? start : 0), count, lineEnd);
}
bool ExecuteReadStr(MachineState& s, const TZELKInstruction& ins, ConsolePort& console);
bool ExecuteReadInt(MachineState& s, const TZELKInstruction& ins, ConsolePort& console);
// Any of the four, by its operation code; false where a read found no whole line yet.
bool ExecuteConsoleInstruction(MachineState& s, const TZELKInstruction& ins, ConsolePort& console);

inline bool IsConsoleRead(std::uint8_t code) {
  return code == static_cast<std::uint8_t>(OpCode::READSTR) ||
         code == static_cast<std::uint8_t>(OpCode::READINT);
}

// True for a console read that would find no whole line now and fail no cell check: one that the
// step must leave for later before anyone sees it execute.
bool MustWaitForInput(const MachineState& s, const TZELKInstruction& ins, ConsolePort& console);

}  // namespace zelk::machine

// Data, stack and arithmetic instructions.
//
//   MOV   Cells[op2] := v(op1)                     cell index out of range: ERangeError
//   PUSH  push v(op1)                              no memory: EOutOfMemory
//   POP   CellMode: Cells[op1] := top; drop top    empty stack: ERangeError, nothing changed
//   ADD SUB MUL XOR   Cells[op1] := Cells[op1] (+ - * ^) v(op2), modulo 2^32
//   DIV   Cells[op1] := Cells[op1] / v(op2), unsigned; a divisor of 0: EDivByZero, unchanged
//
// v(op) is Cells[op] in CellMode and op itself otherwise. Every cell is resolved before
// anything is written, so a failing instruction changes nothing.
#pragma once

#include "machine/instruction.h"
#include "machine/machine_state.h"

namespace zelk::machine {

inline void ExecuteMov(MachineState& s, const TZELKInstruction& ins) {
  const std::uint32_t value = s.Value(ins.Mode, ins.Operand1);
  s.Cell(ins.Operand2) = value;
}

inline void ExecutePush(MachineState& s, const TZELKInstruction& ins) {
  s.Stack.Push(s.Value(ins.Mode, ins.Operand1));
}

inline void ExecutePop(MachineState& s, const TZELKInstruction& ins) {
  if (!IsCellMode(ins.Mode)) {
    s.Stack.Pop();
    return;
  }
  std::uint32_t& target = s.Cell(ins.Operand1);
  target = s.Stack.Pop();
}

inline void ExecuteArithmetic(MachineState& s, const TZELKInstruction& ins) {
  std::uint32_t& target = s.Cell(ins.Operand1);
  const std::uint32_t source = s.Value(ins.Mode, ins.Operand2);
  switch (static_cast<OpCode>(ins.OpCode)) {
    case OpCode::ADD:
      target += source;
      break;
    case OpCode::SUB:
      target -= source;
      break;
    case OpCode::MUL:
      target *= source;
      break;
    case OpCode::DIV:
      if (source == 0) failures::RaiseDivByZero();
      target /= source;
      break;
    case OpCode::XOR:
      target ^= source;
      break;
    default:
      break;
  }
}

}  // namespace zelk::machine

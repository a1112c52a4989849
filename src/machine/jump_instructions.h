// Comparison and jump instructions.
//
//   CMP  CompareArmed := true; EqualFlag := v(op1) = v(op2)
//   JMP  jump by seek mode op2 to X = v(op1); the flags are left alone
//   JE   when armed and equal: disarm, then jump
//   JNE  when armed and not equal: disarm, then jump
//
// Seek modes, P being the record after the jump and S the record count, all modulo 2^32:
// 0 = X, 1 = P + X, 2 = P - X, 3 = S - X, anything else = no repositioning. Only a jump that
// repositions reads X, so a falling-through JE/JNE or another seek mode never fails. A negative
// index fails in the seek with I/O code 131; an index at or past the end ends the run normally.
#pragma once

#include <optional>

#include "failures/failures.h"
#include "machine/instruction.h"
#include "machine/machine_state.h"
#include "machine/program_file.h"

namespace zelk::machine {

inline void ExecuteCmp(MachineState& s, const TZELKInstruction& ins) {
  const std::uint32_t a = s.Value(ins.Mode, ins.Operand1);
  const std::uint32_t b = s.Value(ins.Mode, ins.Operand2);
  s.CompareArmed = true;
  s.EqualFlag = a == b;
}

// Repositions the program file; only the seek modes that need P or S ask the file for them.
template <ProgramFile File>
void Jump(File& file, std::uint32_t x, std::uint32_t seekMode) {
  std::int32_t p = 0;
  std::int32_t count = 0;
  if (seekMode == static_cast<std::uint32_t>(SeekMode::Forward) ||
      seekMode == static_cast<std::uint32_t>(SeekMode::Backward)) {
    p = file.Position();
    failures::CheckIO();
  } else if (seekMode == static_cast<std::uint32_t>(SeekMode::FromEnd)) {
    count = file.RecordCount();
    failures::CheckIO();
  }
  const std::optional<std::int32_t> target = JumpTarget(seekMode, x, p, count);
  if (!target) return;
  file.SeekToRecord(*target);
  failures::CheckIO();
}

template <ProgramFile File>
void ExecuteJump(MachineState& s, const TZELKInstruction& ins, File& file) {
  bool conditional = true;
  switch (static_cast<OpCode>(ins.OpCode)) {
    case OpCode::JMP:
      conditional = false;
      break;
    case OpCode::JE:
      if (!(s.CompareArmed && s.EqualFlag)) return;
      break;
    case OpCode::JNE:
      if (!(s.CompareArmed && !s.EqualFlag)) return;
      break;
    default:
      return;
  }
  // X is read, and its cell checked, before anything changes, and only when the jump repositions.
  const bool repositions = IsSeekMode(ins.Operand2);
  const std::uint32_t x = repositions ? s.Value(ins.Mode, ins.Operand1) : 0;
  if (conditional) s.CompareArmed = false;
  if (repositions) Jump(file, x, ins.Operand2);
}

}  // namespace zelk::machine

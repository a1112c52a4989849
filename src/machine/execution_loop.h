// The fetch-and-dispatch loop, generic over the program file and an observer of each step.
#pragma once

#include "host/failures.h"
#include "machine/console_instructions.h"
#include "machine/console_port.h"
#include "machine/data_instructions.h"
#include "machine/instruction.h"
#include "machine/jump_instructions.h"
#include "machine/machine_state.h"

namespace zelk::machine {

// Sees every record just before it executes. The empty one compiles away.
struct NoObserver {
  void BeforeExecute(const MachineState&, const TZELKInstruction&) {}
};

// Runs from the file's current position until EXIT or the end of the file; returns ExitValue.
// The caller owns the file: it opens it before and closes it on every way out.
template <class ProgramFile, class Observer = NoObserver>
std::int32_t RunProgram(ProgramFile& file, MachineState& s, ConsolePort& console,
                        Observer&& observer = {}) {
  for (;;) {
    const bool atEnd = file.EndTest();
    CheckIO();
    if (atEnd) return s.ExitValue;
    (*s.Cells)[StackDepthCell] = static_cast<std::uint32_t>(s.Stack.Size());
    const TZELKInstruction ins = file.ReadNextRecord();
    CheckIO();
    observer.BeforeExecute(s, ins);

    switch (static_cast<OpCode>(ins.OpCode)) {
      case OpCode::EXIT:
        s.ExitValue = static_cast<std::int32_t>(s.Value(ins.Mode, ins.Operand1));
        return s.ExitValue;
      case OpCode::JMP:
      case OpCode::JE:
      case OpCode::JNE:
        ExecuteJump(s, ins, file);
        break;
      case OpCode::CMP:
        ExecuteCmp(s, ins);
        break;
      case OpCode::PRINT:
      case OpCode::PRINTLN:
        ExecutePrint(s, ins, console);
        break;
      case OpCode::READSTR:
        ExecuteReadStr(s, ins, console);
        break;
      case OpCode::READINT:
        ExecuteReadInt(s, ins, console);
        break;
      case OpCode::PUSH:
        ExecutePush(s, ins);
        break;
      case OpCode::POP:
        ExecutePop(s, ins);
        break;
      case OpCode::MOV:
        ExecuteMov(s, ins);
        break;
      case OpCode::ADD:
      case OpCode::SUB:
      case OpCode::MUL:
      case OpCode::DIV:
      case OpCode::XOR:
        ExecuteArithmetic(s, ins);
        break;
      default:
        break;  // every code outside the table is a no-operation
    }
  }
}

// Runs an open program file and closes it on every way out. The close is checked on every road:
// a failing close turns a return into its failure and replaces a failure in flight, which is then
// discarded. It is raised from the handler, never from a destructor.
template <class ProgramFile, class Observer = NoObserver>
std::int32_t RunAndClose(ProgramFile& file, TZELKStack& machineStack, ConsolePort& console,
                         Observer&& observer = {}) {
  std::int32_t exitValue = 0;
  try {
    MachineState state(machineStack);
    exitValue = RunProgram(file, state, console, observer);
  } catch (...) {
    file.Close();
    CheckIO();
    throw;
  }
  file.Close();
  CheckIO();
  return exitValue;
}

}  // namespace zelk::machine

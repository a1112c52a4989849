// The fetch-and-dispatch cycle, generic over the program file and an observer of each step.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "failures/failures.h"
#include "machine/console_instructions.h"
#include "machine/console_port.h"
#include "machine/data_instructions.h"
#include "machine/instruction.h"
#include "machine/jump_instructions.h"
#include "machine/machine_state.h"
#include "machine/mapped_cycle.h"
#include "machine/mapped_program_file.h"
#include "machine/program_file.h"

namespace zelk::machine {

// Sees each cycle of a run by the record index of its instruction: the position the end test
// was taken at, before the fetch.
template <class Observer>
concept StepObserver = requires(Observer& o, std::int32_t record, const MachineState& s,
                                const TZELKInstruction& ins) {
  // After the end test and the stack-depth store; false stops the run here, with the record
  // not yet fetched, so that the next step fetches it.
  { o.BeforeFetch(record, s) } -> std::convertible_to<bool>;
  // The record as fetched, just before it executes.
  o.BeforeExecute(record, s, ins);
};

// The empty observer: it compiles away.
struct NoObserver {
  bool BeforeFetch(std::int32_t, const MachineState&) { return true; }
  void BeforeExecute(std::int32_t, const MachineState&, const TZELKInstruction&) {}
};

// An observer that stops a run before the fetch that would exceed `Left` instructions, and
// counts them down: a limit of steps that does not depend on the machine's speed. With `Record`,
// it also notes the record of the cycle under way, for a caller that reports a failure by it.
struct StepBudget {
  std::int64_t& Left;
  std::optional<std::int32_t>* Record = nullptr;
  bool BeforeFetch(std::int32_t record, const MachineState&) {
    if (Record != nullptr) *Record = record;
    if (Left == 0) return false;
    --Left;
    return true;
  }
  void BeforeExecute(std::int32_t, const MachineState&, const TZELKInstruction&) {}
};

enum class StepOutcome {
  Continue,   // the instruction ran; the run goes on
  Exited,     // EXIT set s.ExitValue
  EndOfFile,  // no whole record at the position: the run returns s.ExitValue, 0
  Stopped,    // the observer stopped the run before the fetch
};

// One cycle: end test, stack depth into cell 255, fetch, execute. Failures are raised.
template <ProgramFile File, StepObserver Observer = NoObserver>
StepOutcome Step(File& file, MachineState& s, ConsolePort& console, Observer& observer) {
  const EndTestResult end = file.EndTest();
  failures::CheckIO();
  if (end.AtEnd) return StepOutcome::EndOfFile;
  (*s.Cells)[StackDepthCell] = static_cast<std::uint32_t>(s.Stack.Size());
  if (!observer.BeforeFetch(end.Position, s)) return StepOutcome::Stopped;
  const TZELKInstruction ins = file.ReadNextRecord();
  failures::CheckIO();
  observer.BeforeExecute(end.Position, s, ins);

  // The codes outside the table are no-operations; every row has its case below, and the switch
  // has no default, so a row without one is a build error (-Werror=switch).
  if (!IsInstruction(ins.OpCode)) return StepOutcome::Continue;
  switch (static_cast<OpCode>(ins.OpCode)) {
    case OpCode::EXIT:
      s.ExitValue = static_cast<std::int32_t>(s.Value(ins.Mode, ins.Operand1));
      return StepOutcome::Exited;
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
    case OpCode::READSTR:
    case OpCode::READINT:
      ExecuteConsoleInstruction(s, ins, console);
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
  }
  return StepOutcome::Continue;
}

// Steps from the file's current position until EXIT, the end of the file or the observer's stop.
// The caller owns the file: it opens it before and closes it on every way out. A live view with
// no one watching runs in the mapped path's own cycle, which ends exactly as these steps would.
template <ProgramFile File, StepObserver Observer = NoObserver>
StepOutcome RunProgram(File& file, MachineState& s, ConsolePort& console, Observer& observer) {
  if constexpr (std::is_same_v<File, MappedProgramFile> && std::is_same_v<Observer, NoObserver>) {
    return RunMappedCycle(file, s, console);
  } else {
    for (;;) {
      const StepOutcome outcome = Step(file, s, console, observer);
      if (outcome != StepOutcome::Continue) return outcome;
    }
  }
}

template <ProgramFile File>
StepOutcome RunProgram(File& file, MachineState& s, ConsolePort& console) {
  NoObserver none;
  return RunProgram(file, s, console, none);
}

// Runs `work` on an open program file and closes the file on every way out. The close is checked
// on every road: a failing close turns a return into its failure and replaces a failure in
// flight, which is then discarded. It is raised from the handler, never from a destructor.
template <ClosableProgramFile File, class Work>
auto CloseAfter(File& file, Work&& work) -> decltype(work()) {
  using Result = decltype(work());
  if constexpr (std::is_void_v<Result>) {
    CloseAfter(file, [&] {
      work();
      return 0;
    });
  } else {
    Result result;
    try {
      result = work();
    } catch (...) {
      file.Close();
      failures::CheckIO();
      throw;
    }
    file.Close();
    failures::CheckIO();
    return result;
  }
}

// Runs an open program file and closes it on every way out; returns ExitValue (a run that the
// observer stops returns it as it stands).
template <ClosableProgramFile File, StepObserver Observer = NoObserver>
std::int32_t RunAndClose(File& file, TZELKStack& machineStack, ConsolePort& console,
                         Observer& observer) {
  return CloseAfter(file, [&] {
    MachineState state(machineStack);
    RunProgram(file, state, console, observer);
    return state.ExitValue;
  });
}

template <ClosableProgramFile File>
std::int32_t RunAndClose(File& file, TZELKStack& machineStack, ConsolePort& console) {
  NoObserver none;
  return RunAndClose(file, machineStack, console, none);
}

}  // namespace zelk::machine

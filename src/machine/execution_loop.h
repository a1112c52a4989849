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

// A console read that finds no whole line is left for later before it executes: the step
// returns NeedsInput, the file stands at the record again, and the next step fetches it anew,
// with BeforeFetch called again. An observer that counts or stops in BeforeFetch takes that
// fetch back in FetchUndone(record), where it has one: StepBudget gives the step back.
template <class Observer>
void FetchUndone(Observer& observer, std::int32_t record) {
  if constexpr (requires { observer.FetchUndone(record); }) observer.FetchUndone(record);
}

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
  void FetchUndone(std::int32_t) { ++Left; }
};

enum class StepOutcome {
  Continue,   // the instruction ran; the run goes on
  Exited,     // EXIT set s.ExitValue
  EndOfFile,  // no whole record at the position: the run returns s.ExitValue, 0
  Stopped,    // the observer stopped the run before the fetch
  // A console read found no whole line: the machine is as a stop before the record's fetch
  // leaves it, and the next step, once the console has more input, fetches the record again.
  NeedsInput,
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
  if (IsConsoleRead(ins.OpCode) && MustWaitForInput(s, ins, console)) {
    file.SeekToRecord(end.Position);
    failures::CheckIO();
    FetchUndone(observer, end.Position);
    return StepOutcome::NeedsInput;
  }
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
      // A read whose line was ready a moment ago finds it still there.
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

// Steps from the file's current position until EXIT, the end of the file, the observer's stop or
// a console read that needs input.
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

// Runs `work` on an open program file and closes the file on every way out but a return that
// `keepOpen` holds for the run's to go on later. The close is checked on every road: a failing
// close turns a return into its failure and replaces a failure in flight, which is then
// discarded. It is raised from the handler, never from a destructor.
template <ClosableProgramFile File, class Work, class KeepOpen>
auto CloseAfterUnless(File& file, Work&& work, KeepOpen&& keepOpen) -> decltype(work()) {
  decltype(work()) result;
  try {
    result = work();
  } catch (...) {
    file.Close();
    failures::CheckIO();
    throw;
  }
  if (keepOpen(result)) return result;
  file.Close();
  failures::CheckIO();
  return result;
}

template <ClosableProgramFile File, class Work>
auto CloseAfter(File& file, Work&& work) -> decltype(work()) {
  using Result = decltype(work());
  if constexpr (std::is_void_v<Result>) {
    CloseAfter(file, [&] {
      work();
      return 0;
    });
  } else {
    return CloseAfterUnless(file, work, [](const Result&) { return false; });
  }
}

// Runs an open program file and closes it on every way out; returns ExitValue (a run that the
// observer stops returns it as it stands). For a console whose reads wait for their line.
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

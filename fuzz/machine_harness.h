// The machine targets' harness: a program run by the stepping loop on any program file, with the
// real console channel over the unit tests' scripted device, whose reads hand out the input in
// the pieces a split gives. What the run must do on the way is checked as it goes: cell 255 holds
// the stack depth before every fetch; a cell index outside the cells ends the run with the range
// failure, and nothing but such an index or an empty stack does; the run ends in an exit value,
// the end of the file, a failure of the machine's own, or the harness's step budget.
//
// Input layout:
//   byte 0     options (kOption...)
//   byte 1, 2  the program's length in bytes, little-endian (cut to what follows)
//   byte 3     the number of split entries that follow the program
//   byte 4     which device write fails, with kOptionWriteFails
//   program bytes, split entries, then standard input to the end. A split entry of 0 is an end
//   of data at that point (a terminal's end-of-input key); any other value b is a read of
//   1 + (b - 1) % 128 bytes. Input left when the entries run out comes in whole buffers.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "failures/failures.h"
#include "fuzz_check.h"
#include "host/console_channel.h"
#include "machine/decoded_cycle.h"
#include "machine/execution_loop.h"
#include "machine/instruction.h"
#include "machine/machine_state.h"
#include "machine/mapped_cycle.h"
#include "machine/mapped_program_file.h"
#include "machine/program_file.h"
#include "platform/io_code.h"
#include "test_fakes.h"

namespace zelk::fuzz {

using machine::MachineState;
using machine::OpCode;
using machine::TZELKInstruction;
using platform::IOCode;

inline constexpr std::uint8_t kOptionCharacterDevice = 1;  // output flushed at every write
inline constexpr std::uint8_t kOptionReadFails =
    2;  // after the input, reads fail instead of ending
inline constexpr std::uint8_t kOptionInputClosed = 4;
inline constexpr std::uint8_t kOptionOutputClosed = 8;
inline constexpr std::uint8_t kOptionWriteFails = 16;

// Enough for loops to go round many times; the harness's limit, not the machine's.
inline constexpr int kStepBudget = 3000;
inline constexpr std::size_t kBuffer = host::ConsoleBufferSize;

// The device reads as (offset, length) pieces of the input; a length of 0 is an end of data.
using Split = std::vector<std::pair<std::size_t, std::size_t>>;

struct Script {
  std::uint8_t Options = 0;
  std::uint8_t FailingWrite = 0;
  std::vector<std::uint8_t> Program;
  std::string Input;
  Split Fuzzed;
  std::vector<std::size_t> Ends;  // the offsets of the ends of data, in order
};

inline Script Parse(const std::uint8_t* data, std::size_t size) {
  Script s;
  auto take = [&](std::size_t n) {
    const std::size_t got = std::min(n, size);
    const std::span<const std::uint8_t> bytes(data, got);
    data += got;
    size -= got;
    return bytes;
  };
  const std::span<const std::uint8_t> head = take(5);
  std::array<std::uint8_t, 5> h{};
  std::copy(head.begin(), head.end(), h.begin());
  s.Options = h[0];
  s.FailingWrite = h[4];
  const std::span<const std::uint8_t> program = take(static_cast<std::size_t>(h[1] | h[2] << 8));
  s.Program.assign(program.begin(), program.end());
  const std::span<const std::uint8_t> entries = take(h[3]);
  const std::span<const std::uint8_t> input = take(size);
  s.Input.assign(input.begin(), input.end());

  std::size_t at = 0;
  for (const std::uint8_t e : entries) {
    if (e == 0) {
      s.Fuzzed.emplace_back(at, 0);
      s.Ends.push_back(at);
      continue;
    }
    const std::size_t n = std::min<std::size_t>(1 + (e - 1u) % kBuffer, s.Input.size() - at);
    if (n == 0) continue;
    s.Fuzzed.emplace_back(at, n);
    at += n;
  }
  for (; at < s.Input.size(); at += kBuffer)
    s.Fuzzed.emplace_back(at, std::min(kBuffer, s.Input.size() - at));
  return s;
}

// The same input and the same ends of data, in reads as long as the buffer allows.
inline Split WholeBuffers(const Script& s) {
  Split split;
  std::size_t at = 0;
  std::size_t next = 0;  // the next end of data
  for (;;) {
    while (next < s.Ends.size() && s.Ends[next] == at) split.emplace_back(s.Ends[next++], 0);
    if (at == s.Input.size()) return split;
    std::size_t n = std::min(kBuffer, s.Input.size() - at);
    if (next < s.Ends.size()) n = std::min(n, s.Ends[next] - at);
    split.emplace_back(at, n);
    at += n;
  }
}

inline bool OutsideCells(std::uint32_t index) { return index >= machine::CellCount; }

struct Expectation {
  bool MustFailRange = false;  // it names a cell outside the cells, or starts a text before them
  bool MayFailRange = false;   // ... or it pops an empty stack
};

// Whether the instruction about to execute must or may end the run with the range failure, from
// the table of operand roles and the state: the cell indexes are the operands that name cells
// and, in immediate mode, the index that READINT reads from a cell.
inline Expectation RangeExpectation(const TZELKInstruction& ins, const MachineState& s) {
  Expectation e;
  const std::optional<machine::OpInfo> info = machine::LookUpOpCode(ins.OpCode);
  if (!info) return e;
  const bool cellMode = machine::IsCellMode(ins.Mode);
  const auto code = static_cast<OpCode>(ins.OpCode);
  bool outside = false;
  auto operand = [&](machine::OperandUse use, std::uint32_t value) {
    switch (use) {
      case machine::OperandUse::Source:
        if (cellMode) outside = outside || OutsideCells(value);
        break;
      case machine::OperandUse::Destination:
        outside = outside || OutsideCells(value);
        break;
      case machine::OperandUse::TextStart:
        // A signed index: from 65535 on it is an empty text.
        outside = outside || static_cast<std::int32_t>(value) < 0;
        break;
      case machine::OperandUse::PopTarget:
        if (cellMode) outside = outside || OutsideCells(value);
        break;
      case machine::OperandUse::ReadIntTarget:
        outside = outside || OutsideCells(value) || (!cellMode && OutsideCells((*s.Cells)[value]));
        break;
      case machine::OperandUse::None:
      case machine::OperandUse::SeekMode:
        break;
    }
  };
  if (machine::IsJump(*info)) {
    // X is read only by a jump that repositions.
    const bool taken =
        code == OpCode::JMP || (s.CompareArmed && s.EqualFlag == (code == OpCode::JE));
    if (taken && machine::IsSeekMode(ins.Operand2)) operand(info->Use1, ins.Operand1);
  } else {
    operand(info->Use1, ins.Operand1);
    operand(info->Use2, ins.Operand2);
  }
  e.MustFailRange = outside;
  e.MayFailRange = outside || (code == OpCode::POP && s.Stack.Empty());
  return e;
}

struct Watcher {
  int Left;
  Expectation Last;

  bool BeforeFetch(std::int32_t, const MachineState& s) {
    Check((*s.Cells)[machine::StackDepthCell] == static_cast<std::uint32_t>(s.Stack.Size()),
          "cell 255 does not hold the stack depth before the fetch");
    Check(!Last.MustFailRange, "an instruction that names a cell outside the cells ran");
    if (Left == 0) return false;
    --Left;
    return true;
  }
  void BeforeExecute(std::int32_t, const MachineState& s, const TZELKInstruction& ins) {
    Last = RangeExpectation(ins, s);
  }
  void FetchUndone(std::int32_t) { ++Left; }
};

// A logged run's steps as a stepwise logger keeps them (the debugger's undo log): the state
// before each instruction, with the cell it writes.
struct StepLogger {
  std::vector<machine::LoggedStep>& Log;
  std::int64_t& Left;
  std::uint32_t DepthCellBefore = 0;
  bool BeforeFetch(std::int32_t, const MachineState&) {
    if (Left == 0) return false;
    --Left;
    return true;
  }
  void BeforeExecute(std::int32_t record, const MachineState& s, const TZELKInstruction& ins) {
    machine::LoggedStep step{};
    step.Record = record;
    step.DepthCellBefore = DepthCellBefore;
    step.Depth = static_cast<std::uint32_t>(s.Stack.Size());
    step.Top = step.Depth > 0 ? s.Stack.Values().back() : 0;
    const bool cellMode = machine::IsCellMode(ins.Mode);
    std::uint32_t cell = machine::LoggedStep::kNoCell;
    switch (static_cast<OpCode>(ins.OpCode)) {
      case OpCode::MOV:
        cell = ins.Operand2;
        break;
      case OpCode::READSTR:  // its length
      case OpCode::ADD:
      case OpCode::SUB:
      case OpCode::MUL:
      case OpCode::DIV:
      case OpCode::XOR:
        cell = ins.Operand1;
        break;
      case OpCode::POP:
        if (cellMode) cell = ins.Operand1;
        break;
      case OpCode::READINT:
        cell = cellMode                            ? ins.Operand1
               : ins.Operand1 < machine::CellCount ? (*s.Cells)[ins.Operand1]
                                                   : machine::LoggedStep::kNoCell;
        break;
      default:
        break;
    }
    step.Cell = cell < machine::CellCount ? cell : machine::LoggedStep::kNoCell;
    step.Old = step.Cell != machine::LoggedStep::kNoCell ? (*s.Cells)[step.Cell] : 0;
    step.Flags = static_cast<std::uint8_t>((s.EqualFlag ? machine::LoggedStep::kEqual : 0) |
                                           (s.CompareArmed ? machine::LoggedStep::kArmed : 0));
    Log.push_back(step);
  }
  void FetchUndone(std::int32_t) { ++Left; }
};

// A logged run of the cycle as the debugger drives one: the cycle logs what it runs into a room
// of a few steps, so that it fills often, and each time it stops a stepwise step logs the next.
inline machine::StepOutcome RunLogged(std::int64_t& left, machine::MappedProgramFile& file,
                                      MachineState& s, machine::ConsolePort& console,
                                      machine::Dispatch dispatch,
                                      std::vector<machine::LoggedStep>& log) {
  std::array<machine::LoggedStep, 3> room{};
  for (;;) {
    machine::StepLog into{room.data(), room.size(), 0};
    machine::StepOutcome outcome{};
    try {
      outcome = machine::RunMappedCycleFor(left, file, s, console, dispatch, nullptr, {}, &into);
    } catch (...) {
      log.insert(log.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(into.Count));
      throw;
    }
    log.insert(log.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(into.Count));
    if (outcome != machine::StepOutcome::Stopped) return outcome;
    StepLogger logger{log, left, (*s.Cells)[machine::StackDepthCell]};
    outcome = machine::Step(file, s, console, logger);
    if (outcome != machine::StepOutcome::Continue) return outcome;
  }
}

// Undoes every step of the log, the newest first: the machine must be back as the run found it,
// every cell 0, the stack empty, the flags down.
inline void CheckUndoesToTheStart(const std::vector<machine::LoggedStep>& log,
                                  const MachineState& s) {
  auto cells = std::make_unique<std::array<std::uint32_t, machine::CellCount>>(*s.Cells);
  machine::TZELKStack stack(s.Stack);
  bool equal = s.EqualFlag;
  bool armed = s.CompareArmed;
  for (auto step = log.rbegin(); step != log.rend(); ++step) {
    if (step->Cell != machine::LoggedStep::kNoCell) (*cells)[step->Cell] = step->Old;
    (*cells)[machine::StackDepthCell] = step->DepthCellBefore;
    Check(step->Depth <= stack.HighWater(), "a logged depth past the stack's slots");
    if (step->Depth > 0) stack.Slots()[step->Depth - 1] = step->Top;
    stack.SetSize(step->Depth);
    equal = step->Is(machine::LoggedStep::kEqual);
    armed = step->Is(machine::LoggedStep::kArmed);
  }
  Check(std::all_of(cells->begin(), cells->end(), [](std::uint32_t c) { return c == 0; }) &&
            stack.Empty() && !equal && !armed,
        "undoing the logged run's steps did not bring back the machine it started with");
}

struct Outcome {
  machine::StepOutcome How = machine::StepOutcome::Continue;  // Continue: a failure ended it
  std::int32_t ExitValue = 0;
  int StepsLeft = 0;  // of the harness's budget
  bool EqualFlag = false;
  bool CompareArmed = false;
  std::string FailureClass;
  std::u16string FailureMessage;
  IOCode AtExit = IOCode::None;  // the final write's
  std::string Output;
  std::vector<std::uint32_t> Stack;
  std::unique_ptr<std::array<std::uint32_t, machine::CellCount>> Cells;  // taken from the state

  friend bool operator==(const Outcome& a, const Outcome& b) {
    return a.How == b.How && a.ExitValue == b.ExitValue && a.StepsLeft == b.StepsLeft &&
           a.EqualFlag == b.EqualFlag && a.CompareArmed == b.CompareArmed &&
           a.FailureClass == b.FailureClass && a.FailureMessage == b.FailureMessage &&
           a.AtExit == b.AtExit && a.Output == b.Output && a.Stack == b.Stack &&
           *a.Cells == *b.Cells;
  }
};

// Runs the program on `file`, open at its start, with the input handed out as `split` says; the
// caller owns the file and closes it. With `cycle`, a mapped file runs in the mapped path's own
// cycle of that dispatch form, which has no observer: the checks on the way are the generic
// steps' alone. With `piecewise`, the console's reads are handed over one at a time, each when
// a read has come back for input, as a host that cannot wait hands them over. With `logged` too,
// the cycle logs its steps as the debugger's undo log keeps them, and the log must undo the run.
// With `decoded` (and `cycle`), the run is the decoded cycle's, on that form.
template <machine::ProgramFile File>
Outcome Run(File& file, const Script& script, const Split& split, bool characterDevice,
            int stepBudget = kStepBudget, std::optional<machine::Dispatch> cycle = std::nullopt,
            bool piecewise = false, bool logged = false,
            machine::DecodedProgram* decoded = nullptr) {
  fakes::ScriptedConsoleDevice device;
  for (const auto& [at, length] : split) device.Reads.push_back({script.Input.substr(at, length)});
  if (script.Options & kOptionReadFails) device.Reads.push_back({"", IOCode::DeviceError});
  device.Input = !(script.Options & kOptionInputClosed);
  device.Output = !(script.Options & kOptionOutputClosed);
  device.Kind = {characterDevice ? platform::OutputKind::CharacterDevice
                                 : platform::OutputKind::FileOrPipe};
  if (script.Options & kOptionWriteFails) {
    device.WriteErrors.assign(script.FailingWrite % 8, IOCode::None);
    device.WriteErrors.push_back(static_cast<IOCode>(28));
  }
  if (piecewise) {
    device.Waits = false;
    device.Held = device.Reads.size();
  }
  host::ConsoleChannel channel(device);
  machine::TZELKStack stack;
  Watcher watcher{stepBudget, {}};
  Outcome out;
  failures::SetPendingIOResult(IOCode::None);
  {
    MachineState state(stack);
    std::int64_t cycleLeft = watcher.Left;
    std::vector<machine::LoggedStep> log;
    const auto run = [&] {
      if constexpr (std::is_same_v<File, machine::MappedProgramFile>) {
        if (cycle && decoded != nullptr) {
          return machine::RunDecodedCycleFor(cycleLeft, file, *decoded, state, channel);
        }
        if (cycle && logged) return RunLogged(cycleLeft, file, state, channel, *cycle, log);
        if (cycle) return machine::RunMappedCycleFor(cycleLeft, file, state, channel, *cycle);
      }
      return machine::RunProgram(file, state, channel, watcher);
    };
    try {
      machine::StepOutcome how = run();
      for (; how == machine::StepOutcome::NeedsInput; how = run()) {
        Check(device.Held > 0, "a read came back for input that had all come");
        --device.Held;
      }
      out.How = how;
      Check(failures::PendingIOResult() == IOCode::None,
            "a run ended with an I/O result left pending");
      Check(out.How != machine::StepOutcome::Stopped || (cycle ? cycleLeft : watcher.Left) == 0,
            "the run stopped without the harness asking");
      out.ExitValue = state.ExitValue;
    } catch (const failures::Exception& failure) {
      out.FailureClass = failure.ClassName();
      out.FailureMessage = failure.Message();
    } catch (const std::exception& other) {
      Fail("a run ended in an exception that is no failure of the machine", other.what());
    }
    if (cycle) watcher.Left = static_cast<int>(cycleLeft);
    out.StepsLeft = watcher.Left;
    out.EqualFlag = state.EqualFlag;
    out.CompareArmed = state.CompareArmed;
    if (!cycle && watcher.Last.MustFailRange) {
      Check(out.FailureClass == "ERangeError" && out.FailureMessage == failures::kRangeErrorMessage,
            "a cell outside the cells did not end the run with the range failure");
    }
    if (!cycle && out.FailureClass == "ERangeError") {
      Check(watcher.Last.MayFailRange, "a range failure without a cause");
    }
    if (logged) CheckUndoesToTheStart(log, state);
    out.Cells = std::move(state.Cells);
  }
  channel.Flush();
  out.AtExit = failures::PendingIOResult();
  failures::SetPendingIOResult(IOCode::None);
  out.Output = device.Written();
  out.Stack = stack.Values();
  return out;
}

inline std::string Describe(const Outcome& o) {
  return "outcome " + std::to_string(static_cast<int>(o.How)) + ", exit " +
         std::to_string(o.ExitValue) + ", " + std::to_string(o.StepsLeft) + " steps left, flags " +
         std::to_string(o.EqualFlag) + std::to_string(o.CompareArmed) + ", failure '" +
         o.FailureClass + "', " + std::to_string(o.Output.size()) + " bytes out, stack " +
         std::to_string(o.Stack.size()) + ", final write code " +
         std::to_string(platform::Number(o.AtExit));
}

}  // namespace zelk::fuzz

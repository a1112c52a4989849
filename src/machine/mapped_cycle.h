// The mapped path's own cycle: the run of a program fetched from a live view, with no observer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "machine/console_port.h"
#include "machine/machine_state.h"
#include "machine/mapped_program_file.h"

namespace zelk::machine {

enum class StepOutcome;

// How the cycle goes from one instruction to the next: one indirect jump at the end of every
// handler (where the compiler has computed goto), or a switch at the top of the loop.
enum class Dispatch {
  Threaded,
  Switch,
};

// True where the threaded form is built; elsewhere it runs as the switch.
bool HasThreadedDispatch();

// Runs until EXIT, the end of the file or a failure, as RunProgram does with the generic Step:
// the same records, cells, stack, flags, output and failures. The common instructions run from
// the view with the machine state in locals; the console instructions run through their own
// handlers with the state written back first (a negative text start is left to the generic
// Step, which fails it); everything else (the cached end, a change to the file, a record the
// copy does not vouch for, a jump from the end while the change flag is up, anything else that
// may fail) goes through one generic Step, with the state written back first.
StepOutcome RunMappedCycle(MappedProgramFile& file, MachineState& s, ConsolePort& console,
                           Dispatch dispatch = Dispatch::Threaded);

// Records before whose fetch a run stops: a byte for each record from 0, nonzero where it
// stops; none past Count.
struct StopMarks {
  const std::uint8_t* Marks = nullptr;
  std::size_t Count = 0;
  bool Has(std::int64_t record) const {
    return record >= 0 && static_cast<std::uint64_t>(record) < Count && Marks[record] != 0;
  }
};

// What an instruction of a logged run is about to change, taken before it runs: enough to put
// the machine back as it was (the debugger's undo log is made of these). No instruction writes
// more than one cell.
struct LoggedStep {
  static constexpr std::uint32_t kNoCell = 0xFFFFFFFF;
  enum Flag : std::uint8_t {
    kEqual = 1,
    kArmed = 2,
    // The log's keeper's, never the cycle's:
    kReadLine = 4,  // the step read a console line, kept beside the log
    kEdit = 8,      // a change the user made at a stop, not an instruction
  };

  std::int32_t Record;            // the position before the step
  std::uint32_t DepthCellBefore;  // cell 255 before the cycle's store of the depth
  std::uint32_t Depth;            // the stack depth before
  std::uint32_t Top;              // the top of the stack before, when Depth > 0
  std::uint32_t Cell;             // the cell the step writes, or kNoCell
  std::uint32_t Old;              // its value before, when Cell is one
  std::uint8_t Flags;             // kEqual and kArmed as they were before

  bool Is(Flag flag) const { return (Flags & flag) != 0; }
};

// Room for the steps of a logged run: Steps[Count] on are free, up to Room.
struct StepLog {
  LoggedStep* Steps = nullptr;
  std::size_t Room = 0;
  std::size_t Count = 0;
};

// The same with a budget: the run stops (StepOutcome::Stopped) before the fetch that would
// exceed `stepsLeft` instructions, where an observer's BeforeFetch returning false stops the
// generic Step, and `stepsLeft` is what is left. For the proofs that both run alike, and for runs
// with a step limit. With `underWay`, it holds the record of the instruction that may fail (a
// console instruction or a generic step; none when the end test fails), so that a failure that
// leaves the cycle can be reported with its record. With `stops`, the run stops as well before
// the fetch of a marked record (the debugger's breakpoints), its step not spent. With `log`,
// each instruction's step goes into it as it runs (a failure raised leaves the failing one
// there), and the run stops, the machine as a stop before the fetch leaves it with cell 255 not
// yet stored, where the log is full or the instruction is one it does not run itself (a console
// read, anything it would give the generic Step): the caller takes that step and logs it.
StepOutcome RunMappedCycleFor(std::int64_t& stepsLeft, MappedProgramFile& file, MachineState& s,
                              ConsolePort& console, Dispatch dispatch,
                              std::optional<std::int32_t>* underWay = nullptr, StopMarks stops = {},
                              StepLog* log = nullptr);

}  // namespace zelk::machine

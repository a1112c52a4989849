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

// The same with a budget: the run stops (StepOutcome::Stopped) before the fetch that would
// exceed `stepsLeft` instructions, where an observer's BeforeFetch returning false stops the
// generic Step, and `stepsLeft` is what is left. For the proofs that both run alike, and for runs
// with a step limit. With `underWay`, it holds the record of the instruction that may fail (a
// console instruction or a generic step; none when the end test fails), so that a failure that
// leaves the cycle can be reported with its record. With `stops`, the run stops as well before
// the fetch of a marked record (the debugger's breakpoints), its step not spent.
StepOutcome RunMappedCycleFor(std::int64_t& stepsLeft, MappedProgramFile& file, MachineState& s,
                              ConsolePort& console, Dispatch dispatch,
                              std::optional<std::int32_t>* underWay = nullptr,
                              StopMarks stops = {});

}  // namespace zelk::machine

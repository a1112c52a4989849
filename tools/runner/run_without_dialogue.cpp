// A run of a program file with no dialogue around it.
#include "runner/run_without_dialogue.h"

#include <exception>
#include <limits>
#include <type_traits>

#include "machine/execution_loop.h"
#include "machine/machine_state.h"
#include "machine/mapped_cycle.h"
#include "platform/process.h"
#include "platform/text.h"
#include "program_file/with_program_file.h"

namespace zelk::runner {
namespace {

// Knows the record of the cycle under way, once it got past the end test.
struct RecordKeeper {
  bool BeforeFetch(std::int32_t record, const machine::MachineState&) {
    Record = record;
    return true;
  }
  void BeforeExecute(std::int32_t, const machine::MachineState&, const machine::TZELKInstruction&) {
  }
  std::optional<std::int32_t> Record;
};

}  // namespace

std::string FailureText(std::string_view className, std::string_view message,
                        std::optional<std::int32_t> record) {
  std::string text = record ? "record " + std::to_string(*record) + ": " : std::string();
  text += className;
  text += " -> ";
  text += message;
  return text;
}

std::string FailureText(const failures::Exception& failure, std::optional<std::int32_t> record) {
  return FailureText(failure.ClassName(), platform::WideToNarrow(failure.Message()), record);
}

int ReportFailure(std::string_view tool, host::ConsoleChannel& console,
                  const failures::Exception& failure, std::optional<std::int32_t> record) {
  // What is still pending goes out before the report; a refusal has nowhere left to go.
  console.Flush();
  failures::SetPendingIOResult(platform::IOCode::None);
  platform::WriteStandardError(std::string(tool) + ": " + FailureText(failure, record) + "\n");
  return kRunFailedStatus;
}

int FinishRun(std::string_view tool, host::ConsoleChannel& console, std::int32_t exitValue) {
  try {
    // Output that cannot be written at the end is no success.
    console.Flush();
    failures::CheckIO();
  } catch (const failures::Exception& failure) {
    return ReportFailure(tool, console, failure, std::nullopt);
  }
  return ExitStatus(exitValue);
}

int RunWithoutDialogue(std::string_view tool, std::u16string_view name,
                       host::ConsoleChannel& console) {
  machine::TZELKStack machineStack;
  std::int32_t exitValue = 0;
  // A failure of a cycle is kept with its record until the close has had its say.
  std::exception_ptr inFlight;
  std::optional<std::int32_t> failedRecord;
  try {
    program_file::WithProgramFile(name, [&](auto& file) {
      machine::MachineState state(machineStack);
      RecordKeeper keeper;
      try {
        if constexpr (std::is_same_v<std::decay_t<decltype(file)>, machine::MappedProgramFile>) {
          // The interpreter's own cycle, which knows the record of an instruction that may fail
          // (and keeps it in the keeper's place); a budget that no run reaches.
          std::int64_t unlimited = std::numeric_limits<std::int64_t>::max();
          machine::RunMappedCycleFor(unlimited, file, state, console, machine::Dispatch::Threaded,
                                     &keeper.Record);
        } else {
          for (;;) {
            keeper.Record.reset();
            const machine::StepOutcome outcome = machine::Step(file, state, console, keeper);
            if (outcome != machine::StepOutcome::Continue) break;
          }
        }
        exitValue = state.ExitValue;
      } catch (const failures::Exception&) {
        inFlight = std::current_exception();
        failedRecord = keeper.Record;
      }
    });
  } catch (const failures::Exception& failure) {
    // The existence test, the open or the close; a failing close replaces the one in flight.
    return ReportFailure(tool, console, failure, std::nullopt);
  }
  if (inFlight) {
    try {
      std::rethrow_exception(inFlight);
    } catch (const failures::Exception& failure) {
      return ReportFailure(tool, console, failure, failedRecord);
    }
  }
  return FinishRun(tool, console, exitValue);
}

}  // namespace zelk::runner

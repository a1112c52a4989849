// A run of a program file under limits on its steps and its output, with everything a grader
// asks of it afterwards: zelk-run's --max-steps, --max-output and --report, and zelk-test's cases.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/console_channel.h"
#include "line_map/line_map.h"
#include "machine/fetch_policy.h"
#include "machine/machine_state.h"

namespace zelk::runner {

// A run that a limit ended; distinct from a failure (kRunFailedStatus) and from exit values a
// program would choose on purpose.
inline constexpr int kLimitReachedStatus = 124;

struct Limits {
  std::optional<std::int64_t> Steps;   // instructions executed
  std::optional<std::int64_t> Output;  // bytes the program writes to the console
  // Values the machine stack may hold; the run that pushes past it ends. None in zelk-run.
  std::optional<std::int64_t> Stack;
};

enum class Outcome {
  Exited,
  EndOfFile,
  Failed,
  StepLimit,
  OutputLimit,
  StackLimit,
};

// "exited", "end of file", "failed", "step limit", "output limit", "stack limit".
std::string_view OutcomeName(Outcome outcome);

struct RunFailure {
  std::string Class;
  std::string Message;                 // UTF-8
  std::optional<std::int32_t> Record;  // none when no instruction was under way
};

struct RunOutcome {
  Outcome How = Outcome::EndOfFile;
  std::int32_t ExitValue = 0;  // whole, as the program set it; 0 unless it exited
  // Instructions executed, the failing one included; the instruction that a full output ended
  // counts too.
  std::int64_t Steps = 0;
  std::int64_t OutputBytes = 0;  // the bytes the program wrote to the console
  // At a limit: the record the run stopped at (the next to fetch after a step limit, the writing
  // instruction after an output limit, the pushing one after a stack limit).
  std::optional<std::int32_t> StoppedAt;
  std::optional<RunFailure> Failure;
};

// What a caller adds to a run.
struct RunHooks {
  // Called once the file is open, before the first step (a temporary program file is removed
  // then).
  std::function<void()> Opened;
  // Sees the machine as the run left it, whatever ended it once the file was open.
  std::function<void(const machine::MachineState&)> Ended;
  // The live view is one a process: runs that share the process at once on several threads pin
  // positioned reads.
  machine::FetchPolicy Fetch = machine::FetchPolicy::Automatic;
};

// Runs the named program file on the console with a fresh machine under the limits, on the path
// the interpreter would choose. An output limit writes what fits of the write that would exceed
// it, then ends the run. At every end the console's output is written out (a write that fails
// then is the run's failure); after a failure nothing is left pending. Nothing is written to
// standard error: that is the caller's.
RunOutcome RunWithLimits(std::u16string_view name, host::ConsoleChannel& console,
                         const Limits& limits, const RunHooks& hooks = {});

// The line for standard error (without the tool's name), or none when the run ended as the
// program chose: "step limit of N reached at record R", "record R: CLASS -> MESSAGE", ... With a
// line map that knows the record, the place comes first and the record last:
// "x.zasm:9: div [sum], [count]: EDivByZero -> Division durch Null (record 2)", with
// ", expanded from x.zasm:8" after the record for a macro's line; "x.zasm:4: jump loop: step
// limit of N reached (record R)".
std::optional<std::string> EndText(const RunOutcome& run, const Limits& limits,
                                   const line_map::LineMap* map = nullptr);

// The process's status: the exit value modulo 256, kRunFailedStatus or kLimitReachedStatus.
int StatusOf(const RunOutcome& run);

// One JSON object on one line: exit, outcome, steps, output_bytes, stopped_at (the record a
// limit stopped the run at; null when none did) and failure (class, message, record; null when
// the run did not fail). With a line map that knows the failing record, the failure holds its
// place too: file, line, column, text and, for a macro's line, expanded_from (file, line,
// column); a limit's stop gives stopped_file, stopped_line and stopped_text.
std::string ReportJson(const RunOutcome& run, const line_map::LineMap* map = nullptr);

}  // namespace zelk::runner

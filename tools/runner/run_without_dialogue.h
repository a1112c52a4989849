// A run of a program file with no dialogue around it, for scripts: the exit statuses and the
// failure report that zelk-run and the tracer share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "failures/failures.h"
#include "host/console_channel.h"

namespace zelk::runner {

// A run that failed; program exit values share the range, so this one is high and rare.
inline constexpr int kRunFailedStatus = 125;

// The process's status for a program's exit value: its low eight bits.
constexpr int ExitStatus(std::int32_t exitValue) {
  return static_cast<int>(static_cast<std::uint32_t>(exitValue) & 0xFFu);
}

// "record 5: EDivByZero -> Division durch Null", without the record when the failure did not
// arise in an instruction's cycle (the existence test, the open, the close, the last output).
std::string FailureText(std::string_view className, std::string_view message,
                        std::optional<std::int32_t> record);
std::string FailureText(const failures::Exception& failure, std::optional<std::int32_t> record);

// Writes out what the console holds, then the failure's report to standard error after
// `tool: `; returns kRunFailedStatus.
int ReportFailure(std::string_view tool, host::ConsoleChannel& console,
                  const failures::Exception& failure, std::optional<std::int32_t> record);

// The end of a run that did not fail: what the console holds goes out, and output that cannot be
// written is the run's failure. Returns the process's status.
int FinishRun(std::string_view tool, host::ConsoleChannel& console, std::int32_t exitValue);

// Runs the named program file on the console, writes a failure's report to standard error after
// `tool: ` and returns the process's status. The console's output is written out at the end.
int RunWithoutDialogue(std::string_view tool, std::u16string_view name,
                       host::ConsoleChannel& console);

}  // namespace zelk::runner

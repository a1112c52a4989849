// zelk-run PROGRAM: runs a program file with no dialogue, for scripts and pipelines.
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "command_line/command_line.h"
#include "failures/failures.h"
#include "host/console_channel.h"
#include "host/console_device.h"
#include "platform/process.h"
#include "platform/text.h"
#include "runner/run_without_dialogue.h"

namespace {

constexpr std::string_view kUsage = "usage: zelk-run PROGRAM\n";

constexpr std::string_view kHelp =
    "usage: zelk-run PROGRAM\n"
    "\n"
    "Runs the ZELK program file PROGRAM without the interpreter's dialogue: the program reads\n"
    "standard input and writes standard output as it does under zelk, with the same buffering.\n"
    "PROGRAM is a file; standard input is the program's own.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "  --             take the next argument as PROGRAM, even if it starts with '-'\n"
    "\n"
    "Exit status:\n"
    "  0-255  the program's exit value modulo 256 (0 when it runs off the end of its file)\n"
    "  125    the run failed: 'zelk-run: record N: CLASS -> MESSAGE' is on standard error\n"
    "         (without 'record N: ' when no instruction was under way)\n"
    "  2      the command line was wrong\n";

// Standard error straight to the descriptor, as the run's own failure reports go.
constexpr zelk::command_line::Tool kTool{.Name = "zelk-run",
                                         .Usage = kUsage,
                                         .Help = kHelp,
                                         .WriteError = zelk::platform::WriteStandardError};

}  // namespace

int main(int argc, char** argv) {
  using namespace zelk;
  platform::PrepareProcess();
  std::optional<std::string> program;
  command_line::Arguments args(kTool, argc, argv);
  while (args.Next()) {
    const std::string_view arg = args.Current();
    if (args.IsOption()) return kTool.UsageError("unknown option '" + std::string(arg) + "'");
    if (const std::optional<int> wrong = kTool.TakeProgram(arg, program, "the program's")) {
      return *wrong;
    }
  }
  if (args.Answered()) return *args.Answered();
  if (!program) return kTool.UsageError("missing the PROGRAM to run");

  failures::CreateSharedOutOfMemory();
  host::SystemConsoleDevice device;
  host::ConsoleChannel console(device);
  try {
    return runner::RunWithoutDialogue("zelk-run", platform::NarrowToWide(*program), console);
  } catch (const std::bad_alloc&) {
    // Said as every tool says it, with the status of a run that failed.
    kTool.OutOfMemory();
    return runner::kRunFailedStatus;
  }
}

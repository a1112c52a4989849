// zelk-run PROGRAM: runs a program file with no dialogue, for scripts and pipelines.
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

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

void Say(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int UsageError(const std::string& problem) {
  zelk::platform::WriteStandardError("zelk-run: " + problem + "\n" + std::string(kUsage) +
                                     "Try 'zelk-run --help' for more.\n");
  return zelk::runner::kUsageStatus;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelk;
  platform::PrepareProcess();
  std::string program;
  bool haveProgram = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!optionsEnded && (arg == "-h" || arg == "--help")) {
      Say(kHelp);
      return 0;
    }
    if (!optionsEnded && arg == "--version") {
      Say("zelk-run " ZELK_VERSION "\n");
      return 0;
    }
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option '" + std::string(arg) + "'");
    } else if (haveProgram) {
      return UsageError("one PROGRAM only: '" + std::string(arg) + "' is one too many");
    } else if (arg.empty() || arg == "-") {
      return UsageError(arg.empty() ? "the PROGRAM name is empty"
                                    : "PROGRAM must be a file: standard input is the program's");
    } else {
      program = arg;
      haveProgram = true;
    }
  }
  if (!haveProgram) return UsageError("missing the PROGRAM to run");

  failures::CreateSharedOutOfMemory();
  host::SystemConsoleDevice device;
  host::ConsoleChannel console(device);
  try {
    return runner::RunWithoutDialogue("zelk-run", platform::NarrowToWide(program), console);
  } catch (const std::bad_alloc&) {
    platform::WriteStandardError("zelk-run: out of memory\n");
    return runner::kFailureStatus;
  }
}

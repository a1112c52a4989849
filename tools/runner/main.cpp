// zelk-run [--max-steps N] [--max-output BYTES] [--report FILE] [--include-dir DIR] [--map FILE]
// PROGRAM: runs
// a program file (or an assembly source, assembled first) with no dialogue, for scripts,
// pipelines and graders.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/command_line.h"
#include "command_line/output_file.h"
#include "failures/failures.h"
#include "host/console_channel.h"
#include "host/console_device.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/text.h"
#include "runner/program_source.h"
#include "runner/run_with_limits.h"
#include "runner/run_without_dialogue.h"

namespace {

using namespace zelk;

// The same synopsis opens kHelp, so a new option has to be added to both texts as well as to
// ParseOptions.
constexpr std::string_view kUsage =
    "usage: zelk-run [--max-steps N] [--max-output BYTES] [--report FILE] [--include-dir DIR]\n"
    "                [--map FILE] PROGRAM\n";

constexpr std::string_view kHelp =
    "usage: zelk-run [--max-steps N] [--max-output BYTES] [--report FILE] [--include-dir DIR]\n"
    "                [--map FILE] PROGRAM\n"
    "\n"
    "Runs the ZELK program file PROGRAM without the interpreter's dialogue: the program reads\n"
    "standard input and writes standard output as it does under zelk, with the same buffering.\n"
    "PROGRAM is a file; standard input is the program's own. A PROGRAM whose name ends in\n"
    ".zasm is an assembly source: it is assembled first, with zelk-asm's diagnostics; it may\n"
    "include only regular files of its own folder (and of each --include-dir), 4 MiB in all.\n"
    "A failure in a source's run names its line: 'FILE:LINE: TEXT: ' before the failure and\n"
    "the record after it; a program file's does so when its line map (PROGRAM.map, written\n"
    "by zelk-asm --map, or --map FILE) is of its bytes.\n"
    "\n"
    "Options:\n"
    "  --max-steps N       end the run before its instruction N + 1\n"
    "  --max-output BYTES  end the run when the program would write more than BYTES bytes\n"
    "                      (what fits is written)\n"
    "  --report FILE       write the run's outcome to FILE as one JSON object ('-' for\n"
    "                      standard error): exit value, outcome, steps, failure\n"
    "  --include-dir DIR   let a source include files of DIR too (repeatable)\n"
    "  --map FILE          name lines from the line map FILE, not from PROGRAM.map\n"
    "  -h, --help          show this help and exit\n"
    "  --version           show the version and exit\n"
    "  --                  take the next argument as PROGRAM, even if it starts with '-'\n"
    "\n"
    "Exit status:\n"
    "  0-255  the program's exit value modulo 256 (0 when it runs off the end of its file)\n"
    "  124    a limit ended the run: 'zelk-run: step limit of N reached at record R' (or\n"
    "         'output limit of N bytes') is on standard error\n"
    "  125    the run failed: 'zelk-run: record N: CLASS -> MESSAGE' is on standard error\n"
    "         (without 'record N: ' when no instruction was under way; 'FILE:LINE: TEXT:\n"
    "         CLASS -> MESSAGE (record N)' where the line is known; 'cannot open 'PROGRAM':\n"
    "         CLASS -> MESSAGE' when PROGRAM is not there), or the report could not be\n"
    "         written\n"
    "  1      the source could not be read or assembled, or its program not written to a\n"
    "         temporary file\n"
    "  2      the command line was wrong\n";

// Standard error straight to the descriptor, as the run's own failure reports go.
constexpr command_line::Tool kTool{
    .Name = "zelk-run", .Usage = kUsage, .Help = kHelp, .WriteError = platform::WriteStandardError};

// What the command line asked for. An empty optional means "not given": that is how a repeated
// limit or map is noticed, and how Run decides between the plain and the counted run. Program is
// set whenever ParseOptions returns nothing, so Run reads it without a test.
struct Options {
  std::optional<std::string> Program;
  runner::Limits Limits;
  std::optional<std::string> Report;
  std::vector<std::string> IncludeDirs;
  std::optional<std::string> Map;
};

// A count for a limit: decimal digits only, up to the largest 64-bit number.
std::optional<std::int64_t> ParseCount(std::string_view text) {
  std::int64_t value = 0;
  // The first character is tested because from_chars would accept "-5" for a signed number. The
  // empty text is ruled out first, as front() needs a character.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "10k" stops before its end and 9223372036854775808 is out of range; both give nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Returns nothing on success and the status to exit with otherwise. The test for a repeat comes
// first and relies on `limit` being unset until the option has been taken. A bad number also
// leaves it unset, which does not matter since the caller then stops.
std::optional<int> TakeLimit(const command_line::OptionValue& given, std::string_view option,
                             std::string_view what, std::optional<std::int64_t>& limit) {
  const std::string name(option);
  if (limit) return kTool.UsageError(name + " given twice");
  if (!given.Value) return kTool.UsageError(name + " needs " + std::string(what));
  limit = ParseCount(*given.Value);
  if (!limit) {
    return kTool.UsageError(name + " needs " + std::string(what) + ", not '" +
                            std::string(*given.Value) + "'");
  }
  return std::nullopt;
}

// Returns a status when the command line ends the process at once.
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
  command_line::Arguments args(kTool, argc, argv);
  // In each branch the OptionValue is true when the option matched, while its Value may still be
  // absent. The order counts: IsOption comes after all known options, or they would be reported as
  // unknown, and what is no option at all is taken as PROGRAM.
  while (args.Next()) {
    const std::string_view arg = args.Current();
    if (const command_line::OptionValue steps = args.WithValue("--max-steps")) {
      if (auto wrong = TakeLimit(steps, "--max-steps", "a number N of steps", options.Limits.Steps))
        return wrong;
    } else if (const command_line::OptionValue output = args.WithValue("--max-output")) {
      if (auto wrong =
              TakeLimit(output, "--max-output", "a number of BYTES", options.Limits.Output))
        return wrong;
    } else if (const command_line::OptionValue report = args.WithValue("--report")) {
      if (const std::optional<int> wrong = kTool.TakeOutputName(report, "--report", options.Report,
                                                                " ('-' for standard error)")) {
        return wrong;
      }
    } else if (const command_line::OptionValue dir = args.WithValue("--include-dir")) {
      // The value is dereferenced below only after this check has found no problem with it.
      if (const std::optional<std::string> problem = runner::IncludeDirProblem(dir)) {
        return kTool.UsageError(*problem);
      }
      options.IncludeDirs.emplace_back(*dir.Value);
    } else if (const command_line::OptionValue map = args.WithValue("--map")) {
      if (options.Map) return kTool.UsageError("--map given twice: one FILE only");
      if (!map.Value || map.Value->empty()) return kTool.UsageError("--map needs the FILE to read");
      options.Map = std::string(*map.Value);
    } else if (args.IsOption()) {
      return kTool.UsageError("unknown option '" + std::string(arg) + "'");
    } else if (const std::optional<int> wrong =
                   kTool.TakeProgram(arg, options.Program, "the program's")) {
      return wrong;
    }
  }
  // Comes before the test for PROGRAM, so a command line that has already been answered is not
  // refused for naming none.
  if (args.Answered()) return args.Answered();
  if (!options.Program) return kTool.UsageError("missing the PROGRAM to run");
  // Can be tested only after the loop, since PROGRAM may follow --map.
  if (options.Map && runner::IsSourceName(*options.Program)) {
    return kTool.UsageError("--map is for a program file: a source's lines are known");
  }
  return std::nullopt;
}

// The report, after the run's own words on standard error, put in place whole; false with the
// reason when it cannot be written.
bool WriteReport(const std::string& to, const std::string& json, std::string& reason) {
  // "-" is standard error, not a file of that name; `reason` stays untouched.
  if (to == "-") {
    platform::WriteStandardError(json + "\n");
    return true;
  }
  command_line::OutputFile file(to);
  if (!file.Open(reason)) return false;
  file.Write(json);
  file.Write("\n");
  return file.Commit(reason);
}

// Carries out one run and returns the process's exit status. It finds a line map, takes the plain
// path when nothing asks for more, and otherwise assembles a source, runs under the limits, says
// how the run ended and writes the report.
int Run(const Options& options, host::ConsoleChannel& console) {
  const std::string& program = *options.Program;
  const bool source = runner::IsSourceName(program);
  // A program file's map that is of its bytes names its lines; one named that is not is said.
  std::optional<line_map::LineMap> map;
  if (!source) {
    std::string why;
    map = runner::MatchingMap(program, options.Map, why);
    // Only a map asked for with --map is worth a note. When PROGRAM's own map is absent or does
    // not match, the run goes on silently without line names.
    if (!map && options.Map) {
      platform::WriteStandardError("zelk-run: note: " + why + "; failures name records only\n");
    }
  }
  // A program file that is not there fails the run as the interpreter fails it; the failure's
  // text names the file.
  const bool missing = !source && !platform::IsExistingFile(platform::NarrowToWide(program));
  // Whatever needs the run's outcome afterwards takes the counted path: a map or source to name
  // lines, a missing file to name in the message, a limit or a report. A present program file with
  // none of these takes the plain one.
  const bool counted =
      source || map || missing || options.Limits.Steps || options.Limits.Output || options.Report;
  // Only a hint: the file is still run as a program.
  if (!source && runner::LooksLikeAssemblyText(program)) {
    platform::WriteStandardError("zelk-run: hint: '" + program +
                                 "' looks like assembly text; a source runs when its name ends "
                                 "in .zasm, or assemble it with zelk-asm first\n");
  }
  // Checked before anything is assembled or run, so a refusal has no effects.
  if (options.Report && *options.Report != "-") {
    const std::optional<platform::FileIdentity> report =
        platform::IdentityOf(platform::NarrowToWide(*options.Report));
    // A report that does not exist yet has no identity and overwrites nothing. Without the first
    // test, a missing report and a missing program would compare equal, as two empty optionals do.
    if (report && report == platform::IdentityOf(platform::NarrowToWide(program))) {
      // Written after the run, it would replace what was run.
      return kTool.Fail("the report '" + *options.Report + "' would overwrite the program");
    }
  }
  // The plain run stays on the path it always took.
  if (!counted) {
    return runner::RunWithoutDialogue("zelk-run", platform::NarrowToWide(program), console);
  }

  // Declared outside the branch because the temporary file is needed until the run has opened it,
  // and the hook below holds a reference to it.
  runner::TemporaryProgram assembled;
  std::u16string name = platform::NarrowToWide(program);
  if (source) {
    // The map is still empty for a source, so emplace makes a fresh one in place for the assembler
    // to fill.
    const std::optional<std::vector<std::uint8_t>> bytes =
        runner::AssembleSource(kTool, program, options.IncludeDirs, &map.emplace());
    if (!bytes) return 1;
    std::string reason;
    if (!assembled.Create(*bytes, reason)) return kTool.Fail(reason);
    // From here `name` is the temporary program that runs, while messages and the overwrite check
    // use `program`, the name the user gave.
    name = assembled.Name();
  }
  runner::RunHooks hooks;
  // Lets the temporary file go as soon as the run reports it open, not at the end of a perhaps
  // long run.
  hooks.Opened = [&] { assembled.Remove(); };
  const runner::RunOutcome run = runner::RunWithLimits(name, console, options.Limits, hooks);
  // Covers a run that ended before the hook was called. Remove therefore has to bear a second
  // call, and a call when no file was created, as for a program file.
  assembled.Remove();
  // Points into `map`, and is null when no lines are known; EndText and ReportJson both take it
  // so.
  const line_map::LineMap* const lines = map ? &*map : nullptr;
  if (const std::optional<std::string> said = runner::EndText(run, options.Limits, lines)) {
    // `missing` was found before the run, so the outcome is asked too: if the file turned up in
    // between and an instruction was under way, the prefix would be wrong. Failure is read only
    // once How says Failed.
    const bool unopened = missing && run.How == runner::Outcome::Failed && !run.Failure->Record;
    platform::WriteStandardError(
        "zelk-run: " + (unopened ? "cannot open '" + program + "': " : std::string()) + *said +
        "\n");
  }
  std::string reason;
  // The report comes after the text on standard error. If it cannot be written, that decides the
  // status: a program that ended with 0 still gives kRunFailedStatus.
  if (options.Report && !WriteReport(*options.Report, runner::ReportJson(run, lines), reason)) {
    platform::WriteStandardError("zelk-run: cannot write the report '" + *options.Report +
                                 "': " + reason + "\n");
    return runner::kRunFailedStatus;
  }
  return runner::StatusOf(run);
}

}  // namespace

int main(int argc, char** argv) {
  platform::PrepareProcess();
  Options options;
  // Parsed before the console is set up, so help and usage errors end the process without one.
  if (const std::optional<int> status = ParseOptions(argc, argv, options)) return *status;

  // Made before the run, while there is memory for it.
  failures::CreateSharedOutOfMemory();
  // Declared before the channel built on it, so it is destroyed after it.
  host::SystemConsoleDevice device;
  host::ConsoleChannel console(device);
  try {
    return Run(options, console);
  } catch (const std::bad_alloc&) {
    // Said as every tool says it, with the status of a run that failed.
    kTool.OutOfMemory();
    return runner::kRunFailedStatus;
  }
}

// zelk-similar [--json FILE|-] [--html FILE|-] [--threshold X] [--base FILE] [--include-dir DIR]
// SUBMISSION...: finds the pairs of submissions whose code is alike once copying's cheap changes
// are taken away.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "command_line/command_line.h"
#include "command_line/output_file.h"
#include "platform/process.h"
#include "similar/compare.h"
#include "similar/normalise.h"
#include "similar/report.h"
#include "similar/submission.h"

namespace {

using namespace zelk;

// Turns the command line into a list of submissions, reduces each to tokens, has ComparePrograms
// find the similar pairs and writes them out as reports or a table. ParseOptions fills one
// Options, and Run checks the report targets before it reads any input. Bases are loaded before
// submissions, and a bad base ends the run, while a bad submission or a failed report only sets
// the status and the rest goes on. ParseOptions and CheckReports share one convention: a returned
// status ends the process, and an empty result means carry on.
constexpr std::string_view kUsage =
    "usage: zelk-similar [--json FILE|-] [--html FILE|-] [--threshold X] [--base FILE]\n"
    "                    [--include-dir DIR] SUBMISSION...\n";

constexpr std::string_view kHelp =
    "usage: zelk-similar [--json FILE|-] [--html FILE|-] [--threshold X] [--base FILE]\n"
    "                    [--include-dir DIR] SUBMISSION...\n"
    "\n"
    "Compares every pair of the SUBMISSIONs, assembly sources (.zasm) or program files, by\n"
    "their instructions with names, comments, layout, constants and cell numbers taken away,\n"
    "and lists the pairs whose similarity (0 to 1: the share of their instructions in runs\n"
    "that both hold) reaches X, the most similar first, with the lines that match. Code of a\n"
    "--base file and code that most submissions hold are left out. A source may include only\n"
    "regular files of its own folder (and of each --include-dir). The list goes to standard\n"
    "output, unless a report goes there.\n"
    "\n"
    "Options:\n"
    "  --json FILE        write the pairs to FILE as JSON ('-' for standard output)\n"
    "  --html FILE        write the pairs to FILE as one HTML page ('-' for standard output)\n"
    "  --threshold X      list the pairs from similarity X up (0 to 1, default 0.5)\n"
    "  --base FILE        leave out the code of this starter file (repeatable)\n"
    "  --include-dir DIR  let sources include files of DIR too (repeatable)\n"
    "  -h, --help         show this help and exit\n"
    "  --version          show the version and exit\n"
    "  --                 take every argument after it as a SUBMISSION\n"
    "\n"
    "Exit status:\n"
    "  0  every submission was compared and the reports were written\n"
    "  1  a submission or a base could not be read or assembled, or a report not written\n"
    "  2  the command line was wrong\n";

constexpr command_line::Tool kTool{.Name = "zelk-similar", .Usage = kUsage, .Help = kHelp};

// One row for each kind of report. Option and Write are fixed from the start; File stays empty
// until the option is given, and "-" in it stands for standard output.
struct Report {
  std::string_view Option;
  std::optional<std::string> File;
  void (*Write)(const similar::Findings&, const similar::Sink&);
};

struct Options {
  std::vector<std::string> Submissions;
  std::vector<std::string> Bases;
  std::vector<std::string> IncludeDirs;
  // Empty until the option is given, which lets the parser notice a second one and lets Run fall
  // back on the default in Parameters.
  std::optional<double> Threshold;
  std::vector<Report> Reports{{"--json", std::nullopt, similar::JsonReport},
                              {"--html", std::nullopt, similar::HtmlReport}};
};

std::optional<double> ParseThreshold(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number, so "0.5x" fails because parsing stops at the x. The range
  // test is written as a negation so that NaN, for which both comparisons are false, is refused
  // too.
  if (error != std::errc() || end != text.data() + text.size() || !(value >= 0 && value <= 1)) {
    return std::nullopt;
  }
  return value;
}

// The name an option's FILE or DIR names, or a usage error's status.
std::optional<int> TakeName(const command_line::OptionValue& value, std::string_view what,
                            std::vector<std::string>& into) {
  if (!value.Value || value.Value->empty()) {
    return kTool.UsageError(std::string(what) + " needs a name");
  }
  into.emplace_back(*value.Value);
  return std::nullopt;
}

std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
  command_line::Arguments args(kTool, argc, argv);
  while (args.Next()) {
    const std::string_view arg = args.Current();
    if (const command_line::OptionValue threshold = args.WithValue("--threshold")) {
      // A bad value returns at once below, so a threshold already set here can only come from an
      // earlier, valid option.
      if (options.Threshold) return kTool.UsageError("--threshold given twice");
      if (threshold.Value) options.Threshold = ParseThreshold(*threshold.Value);
      // Reached with no threshold both when the value is missing and when it does not parse; the
      // message quotes the text only in the second case.
      if (!options.Threshold) {
        return kTool.UsageError(
            "--threshold needs a number X from 0 to 1" +
            (threshold.Value ? ", not '" + std::string(*threshold.Value) + "'" : std::string()));
      }
    } else if (const command_line::OptionTaken report =
                   args.TakeReport(options.Reports, " ('-' for standard output)")) {
      if (report.Wrong) return report.Wrong;
    } else if (const command_line::OptionValue base = args.WithValue("--base")) {
      if (const std::optional<int> wrong = TakeName(base, "--base", options.Bases)) return wrong;
    } else if (const command_line::OptionValue dir = args.WithValue("--include-dir")) {
      if (const std::optional<int> wrong = TakeName(dir, "--include-dir", options.IncludeDirs)) {
        return wrong;
      }
      std::error_code error;
      // With an error code the test gives false instead of throwing, so a folder that is missing
      // or cannot be examined ends as a usage error. It reads the name that TakeName has just
      // appended.
      if (!std::filesystem::is_directory(options.IncludeDirs.back(), error)) {
        return kTool.UsageError("--include-dir needs a folder, not '" + options.IncludeDirs.back() +
                                "'");
      }
    } else if (args.IsOption()) {
      return kTool.UsageError("unknown option '" + std::string(arg) + "'");
    } else if (arg.empty()) {
      return kTool.UsageError("an empty argument names no file");
    } else if (arg == "-") {
      return kTool.UsageError("a SUBMISSION must be a file, not standard input");
    } else {
      options.Submissions.emplace_back(arg);
    }
  }
  // Asked before submissions are counted, so that a command line already answered is not then
  // refused for having too few of them.
  if (args.Answered()) return args.Answered();
  if (options.Submissions.size() < 2) {
    return kTool.UsageError("missing SUBMISSIONs: two at least, to compare");
  }
  int toOutput = 0;
  // An empty File compares unequal to "-", so reports that were not asked for add nothing.
  for (const Report& report : options.Reports) toOutput += report.File == "-" ? 1 : 0;
  if (toOutput > 1) {
    return kTool.UsageError("the JSON and the HTML report cannot both go to standard output");
  }
  return std::nullopt;
}

namespace fs = std::filesystem;

// Whether two names are one file: by the file system where both exist, else by their paths made
// absolute with links and ".." resolved.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  // Where both exist, the file system decides, which also recognises two hard links to one file;
  // their paths alone would differ.
  if (fs::exists(a, error) && fs::exists(b, error)) {
    const bool same = fs::equivalent(a, b, error);
    return !error && same;
  }
  // A report often does not exist yet. The existing part of the path is resolved and the rest
  // tidied by its text, so "new/../r.json" and "r.json" in one folder come out equal.
  const fs::path left = fs::weakly_canonical(fs::absolute(a, error), error);
  if (error) return false;
  const fs::path right = fs::weakly_canonical(fs::absolute(b, error), error);
  return !error && left == right;
}

// A report may not replace what the run reads, nor the other report.
std::optional<int> CheckReports(const Options& options) {
  const std::vector<const Report*> files = [&] {
    std::vector<const Report*> named;
    for (const Report& report : options.Reports) {
      if (report.File && *report.File != "-") named.push_back(&report);
    }
    return named;
  }();
  // Two is the full number of report kinds; a third row in Options would need a comparison of
  // every pair here.
  if (files.size() == 2 && SameFile(*files[0]->File, *files[1]->File)) {
    return kTool.UsageError("the JSON and the HTML report would be written to one file: '" +
                            *files[0]->File + "' and '" + *files[1]->File + "'");
  }
  for (const Report* report : files) {
    for (const auto* inputs : {&options.Submissions, &options.Bases}) {
      for (const std::string& input : *inputs) {
        if (SameFile(input, *report->File)) {
          return kTool.UsageError("the report '" + *report->File + "' would overwrite '" + input +
                                  "'");
        }
      }
    }
  }
  return std::nullopt;
}

// Writes a report to the file `name` ('-': standard output), put in place whole; false with the
// reason when any of it could not be written.
bool WriteReport(const std::string& name, const similar::Findings& findings,
                 void (*write)(const similar::Findings&, const similar::Sink&),
                 std::string& reason) {
  command_line::OutputFile file(name);
  if (!file.Open(reason)) return false;
  // The writer gets no result back from the sink, so whether the report succeeded is known only
  // from Commit.
  write(findings, [&](std::string_view piece) { file.Write(piece); });
  return file.Commit(reason);
}

int Run(const Options& options) {
  if (const std::optional<int> refused = CheckReports(options)) return *refused;
  int status = 0;
  std::vector<std::vector<similar::Token>> bases;
  for (const std::string& name : options.Bases) {
    const similar::Submission base = similar::LoadSubmission(name, options.IncludeDirs);
    // Going on without the base would count its code as likeness between submissions.
    if (base.Problem) return kTool.Fail("--base: " + *base.Problem);
    bases.push_back(similar::Normalise(base.Records, base.Lines));
  }
  std::vector<similar::Submission> compared;
  std::vector<similar::Submission> leftOut;
  std::vector<std::vector<similar::Token>> programs;
  for (const std::string& name : options.Submissions) {
    similar::Submission submission = similar::LoadSubmission(name, options.IncludeDirs);
    if (submission.Problem) {
      status = kTool.Fail(*submission.Problem + "; it is left out");
      // Kept apart rather than dropped, so that the reports receive it through the findings.
      leftOut.push_back(std::move(submission));
      continue;
    }
    // Programs and compared must grow together, because a pair's A and B index both. If the second
    // of three submissions fails, index 1 means the third in each. The tokens are made before the
    // submission is moved away.
    programs.push_back(similar::Normalise(submission.Records, submission.Lines));
    compared.push_back(std::move(submission));
  }
  similar::Parameters parameters;
  parameters.Threshold = options.Threshold.value_or(parameters.Threshold);
  const std::vector<similar::Pair> pairs = similar::ComparePrograms(programs, bases, parameters);
  // Holds the addresses of locals, so it is valid only within this call.
  const similar::Findings findings{&compared, &leftOut, &pairs, parameters.Threshold};

  bool tableWanted = true;
  for (const Report& report : options.Reports) {
    if (!report.File) continue;
    // Once a report has claimed standard output, a later one going to a file cannot bring the
    // table back. It is settled before the write, so a failed report is not followed by the table
    // either.
    tableWanted = tableWanted && *report.File != "-";
    std::string reason;
    if (!WriteReport(*report.File, findings, report.Write, reason)) {
      // The loop continues, so one report's failure does not cost the other, and a later success
      // leaves the failing status in place.
      status = kTool.Fail("cannot write the report '" + *report.File + "': " + reason);
    }
  }
  if (tableWanted) {
    std::string reason;
    if (!WriteReport("-", findings, similar::TextReport, reason)) {
      status = kTool.Fail("cannot write the list: " + reason);
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first so that it is in force before anything is written, usage errors included.
  platform::FailWritesInsteadOfSignals();
  Options options;
  if (const std::optional<int> status = ParseOptions(argc, argv, options)) return *status;
  try {
    return Run(options);
  } catch (const std::bad_alloc&) {
    return kTool.OutOfMemory();
  }
}

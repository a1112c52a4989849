// zelk-test [-j N] [--json FILE] [--junit FILE] [--gradescope FILE] [--csv FILE]
// [--include-dir DIR] SUITE.toml PROGRAM...: grades programs against a suite of cases and reports
// their scores; with --gradescope-bundle FILE SUITE.toml [NAME], writes the suite's Gradescope
// autograder instead.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "command_line/command_line.h"
#include "command_line/output_file.h"
#include "failures/failures.h"
#include "grader/grade_in_workers.h"
#include "grader/grade_program.h"
#include "grader/gradescope_bundle.h"
#include "grader/report_formats.h"
#include "grader/suite.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/text.h"
#include "runner/program_source.h"

namespace {

using namespace zelk;

constexpr std::string_view kUsage =
    "usage: zelk-test [-j N] [--json FILE] [--junit FILE] [--gradescope FILE] [--csv FILE]\n"
    "                 [--include-dir DIR] SUITE.toml PROGRAM...\n"
    "       zelk-test --gradescope-bundle FILE SUITE.toml [NAME]\n";

constexpr std::string_view kHelp =
    "usage: zelk-test [-j N] [--json FILE] [--junit FILE] [--gradescope FILE] [--csv FILE]\n"
    "                 [--include-dir DIR] SUITE.toml PROGRAM...\n"
    "       zelk-test --gradescope-bundle FILE SUITE.toml [NAME]\n"
    "\n"
    "Grades each PROGRAM against the cases of the suite SUITE.toml: every case runs the\n"
    "program on a fresh machine with the case's input, under the suite's limits on steps and\n"
    "output, and checks its output, exit value and cells. A PROGRAM whose name ends in .zasm is\n"
    "an assembly source: it is assembled first, and one that does not assemble fails every\n"
    "case; it may include only regular files of its own folder (and of each --include-dir),\n"
    "4 MiB in all. A PROGRAM that is missing, unreadable or not a regular file, or whose\n"
    "grading fails (out of memory), is not gradable; the others are graded all the same.\n"
    "A table of the scores goes to standard output, or to standard error when a report\n"
    "does (its FILE is '-').\n"
    "\n"
    "With --gradescope-bundle, writes to FILE the zip a Gradescope autograder is made of: the\n"
    "suite, the files its cases read, a static zelk-test and the scripts that grade the\n"
    "submission's one .zasm or .zelk file, or its file NAME where one is given.\n"
    "\n"
    "Options:\n"
    "  -j N               grade N programs at once (default: one for each processor)\n"
    "  --json FILE        write every case's outcome to FILE as JSON\n"
    "  --junit FILE       write a JUnit XML report to FILE, one test suite a program\n"
    "  --gradescope FILE  write an autograder results.json to FILE\n"
    "  --csv FILE         write one row a program (score, each case's points) to FILE\n"
    "  --include-dir DIR  let sources include files of DIR too (repeatable)\n"
    "  --gradescope-bundle FILE\n"
    "                     write a Gradescope autograder for SUITE.toml to FILE\n"
    "  -h, --help         show this help and exit\n"
    "  --version          show the version and exit\n"
    "  --                 take every argument after it as SUITE.toml or PROGRAM\n"
    "\n"
    "Exit status:\n"
    "  0  every case of every program passed\n"
    "  1  a case did not pass\n"
    "  2  the command line or the suite was wrong, or a report could not be written\n";

constexpr command_line::Tool kTool{.Name = "zelk-test", .Usage = kUsage, .Help = kHelp};

using command_line::kStandardOutputName;

struct Report {
  std::string_view Option;
  std::optional<std::string> File;
  std::unique_ptr<grader::ReportWriter> (*Writer)();
};

struct Options {
  std::optional<std::string> Suite;
  std::vector<std::string> Programs;
  std::optional<unsigned> Jobs;
  std::vector<std::string> IncludeDirs;
  std::optional<std::string> Bundle;  // --gradescope-bundle's FILE
  std::vector<Report> Reports{
      {"--json", std::nullopt, grader::JsonWriter},
      {"--junit", std::nullopt, grader::JunitWriter},
      {"--gradescope", std::nullopt, grader::GradescopeWriter},
      {"--csv", std::nullopt, grader::CsvWriter},
  };
};

std::optional<unsigned> ParseJobs(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 1024) {
    return std::nullopt;
  }
  return value;
}

// A bundle grades one submission where it runs: it takes one NAME at most, and none of the
// options of a grading here.
std::optional<int> BundleUsageError(const Options& options) {
  if (options.Programs.size() > 1) {
    return kTool.UsageError("--gradescope-bundle takes one NAME of the program at most");
  }
  const auto given = [&](const std::string& what) {
    return kTool.UsageError(what + " is not taken with --gradescope-bundle");
  };
  if (options.Jobs) return given("-j");
  if (!options.IncludeDirs.empty()) return given("--include-dir");
  for (const Report& report : options.Reports) {
    if (report.File) return given(std::string(report.Option));
  }
  return std::nullopt;
}

// Returns a status when the command line ends the process at once.
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
  command_line::Arguments args(kTool, argc, argv);
  while (args.Next()) {
    const std::string_view arg = args.Current();
    if (const command_line::OptionTaken report = args.TakeReport(options.Reports)) {
      if (report.Wrong) return report.Wrong;
    } else if (const command_line::OptionValue jobs = args.WithValue("-j")) {
      if (options.Jobs) return kTool.UsageError("-j given twice");
      if (!jobs.Value) return kTool.UsageError("-j needs a number N of programs at once");
      options.Jobs = ParseJobs(*jobs.Value);
      if (!options.Jobs) {
        return kTool.UsageError("-j needs a number N from 1 to 1024, not '" +
                                std::string(*jobs.Value) + "'");
      }
    } else if (const command_line::OptionValue dir = args.WithValue("--include-dir")) {
      if (const std::optional<std::string> problem = runner::IncludeDirProblem(dir)) {
        return kTool.UsageError(*problem);
      }
      options.IncludeDirs.emplace_back(*dir.Value);
    } else if (const command_line::OptionValue bundle = args.WithValue("--gradescope-bundle")) {
      if (options.Bundle) return kTool.UsageError("--gradescope-bundle given twice: one FILE only");
      if (!bundle.Value || bundle.Value->empty() || *bundle.Value == "-") {
        return kTool.UsageError("--gradescope-bundle needs the FILE to write");
      }
      options.Bundle = std::string(*bundle.Value);
    } else if (args.IsOption()) {
      return kTool.UsageError("unknown option '" + std::string(arg) + "'");
    } else if (arg.empty()) {
      return kTool.UsageError("an empty argument names no file");
    } else if (!options.Suite) {
      options.Suite = std::string(arg);
    } else {
      options.Programs.emplace_back(arg);
    }
  }
  if (args.Answered()) return args.Answered();
  const Report* toOutput = nullptr;
  for (const Report& report : options.Reports) {
    if (report.File != kStandardOutputName) continue;
    if (toOutput != nullptr) {
      return kTool.UsageError(
          "only one report may go to standard output ('-'): " + std::string(toOutput->Option) +
          " and " + std::string(report.Option) + " both ask for it");
    }
    toOutput = &report;
  }
  if (!options.Suite) return kTool.UsageError("missing the SUITE.toml to grade by");
  if (options.Bundle) return BundleUsageError(options);
  if (options.Programs.empty()) return kTool.UsageError("missing the PROGRAM to grade");
  return std::nullopt;
}

namespace fs = std::filesystem;

// A name and what telling whether it is another name's file takes: its file's identity where it
// exists, else its path made absolute with its links and ".." resolved (none where that fails).
// Each is found once however many names it is compared with: a class's programs are each
// compared with every report.
class NamedFile {
 public:
  explicit NamedFile(const std::string& name)
      : name_(name), identity_(platform::IdentityOf(platform::NarrowToWide(name))) {}
  const std::string& Name() const { return name_; }
  const std::optional<platform::FileIdentity>& Identity() const { return identity_; }
  const std::optional<fs::path>& Resolved() const {
    if (!resolved_) {
      std::error_code error;
      fs::path path = fs::weakly_canonical(fs::absolute(name_, error), error);
      resolved_ = error ? std::nullopt : std::optional<fs::path>(std::move(path));
    }
    return *resolved_;
  }
  // Whether nothing is there at the resolved path: then no file that is there has that path.
  bool NothingThere() const {
    if (!nothingThere_) {
      std::error_code error;
      nothingThere_ = Resolved() && !fs::exists(*Resolved(), error) && !error;
    }
    return *nothingThere_;
  }

 private:
  std::string name_;
  std::optional<platform::FileIdentity> identity_;
  mutable std::optional<std::optional<fs::path>> resolved_;
  mutable std::optional<bool> nothingThere_;
};

// Whether two names are one file: by the file system's identity where both exist, and by the
// path made absolute, its links and ".." resolved, where one does not (yet).
bool SameFile(const NamedFile& a, const NamedFile& b) {
  if (a.Identity() && b.Identity()) return a.Identity() == b.Identity();
  // A file that is there resolves to a path where a file is: not to one with nothing there (a
  // report not yet written), which spares resolving every program's path against it.
  if ((a.Identity() && b.NothingThere()) || (b.Identity() && a.NothingThere())) return false;
  return a.Resolved() && b.Resolved() && *a.Resolved() == *b.Resolved();
}

bool SameFile(const std::string& a, const std::string& b) {
  return SameFile(NamedFile(a), NamedFile(b));
}

std::optional<int> Refuse(const std::string& message) {
  kTool.Fail(message);
  return command_line::kUsageStatus;
}

// A report may not replace what the run reads, nor another report. `inputs` are what it reads
// and how to say each.
std::optional<int> CheckReports(const Options& options,
                                const std::vector<std::pair<std::string, std::string>>& inputs) {
  std::vector<NamedFile> seen;
  std::vector<NamedFile> read;
  for (const Report& report : options.Reports) {
    if (!report.File || *report.File == kStandardOutputName) continue;
    const NamedFile target(*report.File);
    for (const NamedFile& other : seen) {
      if (SameFile(other, target)) {
        return kTool.UsageError("two reports would be written to one file: '" + other.Name() +
                                "' and '" + target.Name() + "'");
      }
    }
    seen.push_back(target);
    if (read.empty()) {
      read.reserve(inputs.size());
      for (const auto& input : inputs) read.emplace_back(input.first);
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (SameFile(read[i], target)) {
        return Refuse("the report '" + target.Name() + "' would overwrite " + inputs[i].second);
      }
    }
  }
  return std::nullopt;
}

// Each result is handed to `done` in the programs' order. With more than one job, on POSIX by N
// worker processes, each with its own live view of the program files (threads would share the
// process's one and pin positioned reads); on Windows, which holds no view, by N threads.
void GradeAll(const grader::Suite& suite, const std::vector<std::string>& programs, unsigned jobs,
              const std::vector<std::string>& includeDirs,
              const std::function<void(const grader::ProgramResult&)>& done) {
  if (jobs <= 1) {
    grader::KeepTemporaryProgramsInMemory();
    for (const std::string& program : programs) {
      done(grader::GradeProgram(suite, program, machine::FetchPolicy::Automatic, includeDirs));
    }
    return;
  }
  grader::GradeInWorkers(suite, programs, jobs, includeDirs, done);
}

// Writes the Gradescope bundle of the suite, whole or not at all, as a report is written.
int WriteBundle(const Options& options) {
  std::variant<grader::Suite, grader::SuiteError> read = grader::ReadSuite(*options.Suite);
  if (const auto* error = std::get_if<grader::SuiteError>(&read)) {
    return Refuse(error->Text).value();
  }
  std::variant<grader::GradescopeBundle, std::string> plan =
      grader::PlanGradescopeBundle(std::get<grader::Suite>(read), *options.Suite,
                                   options.Programs.empty() ? "" : options.Programs.front());
  if (const auto* problem = std::get_if<std::string>(&plan)) return Refuse(*problem).value();
  grader::GradescopeBundle& bundle = std::get<grader::GradescopeBundle>(plan);
  std::string whyNot;
  const std::optional<std::string> staticGrader = grader::FindStaticGrader(whyNot);
  if (!staticGrader) return Refuse(whyNot).value();
  bundle.Grader = *staticGrader;
  std::vector<std::pair<std::string, std::string>> inputs{{*options.Suite, "the suite"},
                                                          {*staticGrader, "the static zelk-test"}};
  for (const grader::BundleFile& file : bundle.CaseFiles) {
    inputs.emplace_back(file.Path, "'" + file.Path + "', which the suite's cases read");
  }
  for (const auto& [input, what] : inputs) {
    if (SameFile(input, *options.Bundle)) {
      return Refuse("the bundle '" + *options.Bundle + "' would overwrite " + what).value();
    }
  }
  command_line::OutputFile file(*options.Bundle);
  std::string reason;
  file.Open(reason);  // a failure is said at the commit
  std::optional<std::string> problem =
      grader::WriteGradescopeBundle(bundle, [&](const std::string& bytes) { file.Write(bytes); });
  if (!problem && !file.Commit(reason)) {
    problem = "cannot write the bundle '" + *options.Bundle + "': " + reason;
  }
  if (problem) return Refuse(*problem).value();
  return 0;
}

int Run(const Options& options) {
  if (options.Bundle) return WriteBundle(options);
  std::vector<std::pair<std::string, std::string>> inputs{{*options.Suite, "the suite"}};
  for (const std::string& program : options.Programs) {
    inputs.emplace_back(program, "the program '" + program + "'");
  }
  if (const std::optional<int> refused = CheckReports(options, inputs)) return *refused;
  std::variant<grader::Suite, grader::SuiteError> read = grader::ReadSuite(*options.Suite);
  if (const auto* error = std::get_if<grader::SuiteError>(&read)) {
    kTool.Fail(error->Text);
    return command_line::kUsageStatus;
  }
  const grader::Suite& suite = std::get<grader::Suite>(read);
  inputs.clear();
  for (const grader::Case& c : suite.Cases) {
    for (const std::string& file : c.FilesRead) {
      inputs.emplace_back(file, "'" + file + "', which the case '" + c.Name + "' reads");
    }
  }
  if (const std::optional<int> refused = CheckReports(options, inputs)) return *refused;

  struct Open {
    const Report* Of;
    std::unique_ptr<grader::ReportWriter> Writer;
    std::unique_ptr<command_line::OutputFile> File;
  };
  std::vector<Open> open;
  for (const Report& report : options.Reports) {
    if (!report.File) continue;
    Open& one = open.emplace_back(
        Open{&report, report.Writer(), std::make_unique<command_line::OutputFile>(*report.File)});
    std::string reason;
    one.File->Open(reason);  // a failure is said at the commit, with the other reports'
    one.File->Write(one.Writer->Start(suite, options.Programs.size()));
  }
  // A report on standard output moves the table to standard error.
  const bool reportToOutput =
      std::any_of(options.Reports.begin(), options.Reports.end(),
                  [](const Report& r) { return r.File == kStandardOutputName; });
  const std::size_t width = grader::TableWidth(options.Programs);
  std::string table = grader::TableHead(suite);
  bool passed = true;
  // What the sources included, to be sure no report replaces one of them.
  inputs.clear();
  const auto done = [&](const grader::ProgramResult& result) {
    table += grader::TableRows(suite, result, width);
    passed = passed && result.Passed();
    for (const std::string& file : result.Included) {
      inputs.emplace_back(file, "'" + file + "', which '" + result.Program + "' includes");
    }
    for (Open& one : open) one.File->Write(one.Writer->Add(result));
  };
  const auto jobs = static_cast<unsigned>(std::min<std::size_t>(
      options.Jobs.value_or(platform::AvailableProcessors()), options.Programs.size()));
  // The workers end while the reports are put in place; this process ends after them.
  struct ReapWorkers {
    ~ReapWorkers() { grader::ReapGradingWorkers(); }
  } const reap;
  GradeAll(suite, options.Programs, jobs, options.IncludeDirs, done);

  command_line::Say(reportToOutput ? stderr : stdout, table);
  if (const std::optional<int> refused = CheckReports(options, inputs)) return *refused;
  int status = 0;
  for (Open& one : open) {
    one.Writer->Finish([&](std::string_view piece) { one.File->Write(piece); });
    std::string reason;
    if (!one.File->Commit(reason)) {
      kTool.Fail("cannot write the report '" + *one.Of->File + "': " + reason);
      status = command_line::kUsageStatus;
    }
  }
  if (status != 0) return status;
  return passed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  platform::PrepareProcess();
  Options options;
  if (const std::optional<int> status = ParseOptions(argc, argv, options)) return *status;
  failures::CreateSharedOutOfMemory();
  try {
    return Run(options);
  } catch (const std::bad_alloc&) {
    kTool.OutOfMemory();
    return command_line::kUsageStatus;
  }
}

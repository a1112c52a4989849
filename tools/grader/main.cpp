// zelk-test [-j N] [--json FILE] [--junit FILE] [--gradescope FILE] [--include-dir DIR] SUITE.toml
// PROGRAM...: grades programs against a suite of cases and reports their scores.
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "command_line/command_line.h"
#include "failures/failures.h"
#include "grader/grade_program.h"
#include "grader/report_formats.h"
#include "grader/suite.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

using namespace zelk;

constexpr std::string_view kUsage =
    "usage: zelk-test [-j N] [--json FILE] [--junit FILE] [--gradescope FILE]\n"
    "                 [--include-dir DIR] SUITE.toml PROGRAM...\n";

constexpr std::string_view kHelp =
    "usage: zelk-test [-j N] [--json FILE] [--junit FILE] [--gradescope FILE]\n"
    "                 [--include-dir DIR] SUITE.toml PROGRAM...\n"
    "\n"
    "Grades each PROGRAM against the cases of the suite SUITE.toml: every case runs the\n"
    "program on a fresh machine with the case's input, under the suite's limits on steps and\n"
    "output, and checks its output, exit value and cells. A PROGRAM whose name ends in .zasm is\n"
    "an assembly source: it is assembled first, and one that does not assemble fails every\n"
    "case; it may include only regular files of its own folder (and of each --include-dir),\n"
    "4 MiB in all. A PROGRAM that is missing, unreadable or not a regular file, or whose\n"
    "grading fails (out of memory), is not gradable; the others are graded all the same.\n"
    "A table of the scores goes to standard output.\n"
    "\n"
    "Options:\n"
    "  -j N               grade N programs at once (default: one for each processor)\n"
    "  --json FILE        write every case's outcome to FILE as JSON\n"
    "  --junit FILE       write a JUnit XML report to FILE, one test suite a program\n"
    "  --gradescope FILE  write an autograder results.json to FILE\n"
    "  --include-dir DIR  let sources include files of DIR too (repeatable)\n"
    "  -h, --help         show this help and exit\n"
    "  --version          show the version and exit\n"
    "  --                 take every argument after it as SUITE.toml or PROGRAM\n"
    "\n"
    "Exit status:\n"
    "  0  every case of every program passed\n"
    "  1  a case did not pass\n"
    "  2  the command line or the suite was wrong, or a report could not be written\n";

constexpr command_line::Tool kTool{.Name = "zelk-test", .Usage = kUsage, .Help = kHelp};

struct Report {
  std::string_view Option;
  std::optional<std::string> File;
  std::string (*Format)(const grader::Suite&, const std::vector<grader::ProgramResult>&);
};

struct Options {
  std::optional<std::string> Suite;
  std::vector<std::string> Programs;
  std::optional<unsigned> Jobs;
  std::vector<std::string> IncludeDirs;
  std::vector<Report> Reports{
      {"--json", std::nullopt, grader::JsonReport},
      {"--junit", std::nullopt, grader::JunitReport},
      {"--gradescope", std::nullopt,
       [](const grader::Suite&, const std::vector<grader::ProgramResult>& programs) {
         return grader::GradescopeReport(programs);
       }},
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

// Returns a status when the command line ends the process at once.
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
  command_line::Arguments args(kTool, argc, argv);
  while (args.Next()) {
    const std::string_view arg = args.Current();
    bool taken = false;
    for (Report& report : options.Reports) {
      const command_line::OptionValue file = args.WithValue(report.Option);
      if (!file) continue;
      const std::string name(report.Option);
      if (report.File) return kTool.UsageError(name + " given twice: one FILE only");
      if (!file.Value || file.Value->empty()) {
        return kTool.UsageError(name + " needs the FILE to write");
      }
      // Standard output holds the table.
      if (*file.Value == "-") return kTool.UsageError(name + " needs a FILE: '-' is not one");
      report.File = std::string(*file.Value);
      taken = true;
      break;
    }
    if (taken) continue;
    if (const command_line::OptionValue jobs = args.WithValue("-j")) {
      if (options.Jobs) return kTool.UsageError("-j given twice");
      if (!jobs.Value) return kTool.UsageError("-j needs a number N of programs at once");
      options.Jobs = ParseJobs(*jobs.Value);
      if (!options.Jobs) {
        return kTool.UsageError("-j needs a number N from 1 to 1024, not '" +
                                std::string(*jobs.Value) + "'");
      }
    } else if (const command_line::OptionValue dir = args.WithValue("--include-dir")) {
      if (!dir.Value || dir.Value->empty()) return kTool.UsageError("--include-dir needs a DIR");
      std::error_code error;
      if (!std::filesystem::is_directory(*dir.Value, error)) {
        return kTool.UsageError("--include-dir needs a folder, not '" + std::string(*dir.Value) +
                                "'");
      }
      options.IncludeDirs.emplace_back(*dir.Value);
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
  if (!options.Suite) return kTool.UsageError("missing the SUITE.toml to grade by");
  if (options.Programs.empty()) return kTool.UsageError("missing the PROGRAM to grade");
  return std::nullopt;
}

// A report may not replace what is graded, the suite, or another report.
std::optional<int> CheckReportFiles(const Options& options) {
  std::vector<std::pair<std::string, std::optional<platform::FileIdentity>>> taken;
  const auto identity = [](const std::string& name) {
    return platform::IdentityOf(platform::NarrowToWide(name));
  };
  taken.emplace_back("the suite", identity(*options.Suite));
  for (const std::string& program : options.Programs) {
    taken.emplace_back("the program '" + program + "'", identity(program));
  }
  std::vector<std::string> reports;
  for (const Report& report : options.Reports) {
    if (!report.File) continue;
    for (const std::string& other : reports) {
      if (other == *report.File) {
        return kTool.UsageError("two reports would be written to '" + other + "'");
      }
    }
    reports.push_back(*report.File);
    const std::optional<platform::FileIdentity> file = identity(*report.File);
    if (!file) continue;
    for (const auto& [what, id] : taken) {
      if (id == file) {
        kTool.Fail("the report '" + *report.File + "' would overwrite " + what);
        return command_line::kUsageStatus;
      }
    }
    taken.emplace_back("another report", file);
  }
  return std::nullopt;
}

bool WriteFile(const std::string& to, const std::string& text) {
  std::FILE* file = std::fopen(to.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

// Programs are taken in turn by N workers; each result lands in its program's place, so the
// reports keep the order given.
std::vector<grader::ProgramResult> GradeAll(const grader::Suite& suite,
                                            const std::vector<std::string>& programs, unsigned jobs,
                                            const std::vector<std::string>& includeDirs) {
  std::vector<grader::ProgramResult> results(programs.size());
  if (jobs <= 1) {
    for (std::size_t i = 0; i < programs.size(); ++i) {
      results[i] =
          grader::GradeProgram(suite, programs[i], machine::FetchPolicy::Automatic, includeDirs);
    }
    return results;
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> lost(jobs);
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < jobs; ++w) {
    workers.emplace_back([&, w] {
      try {
        for (std::size_t i = next++; i < programs.size(); i = next++) {
          results[i] =
              grader::GradeProgram(suite, programs[i], machine::FetchPolicy::ReadAt, includeDirs);
        }
      } catch (...) {
        lost[w] = std::current_exception();
        next = programs.size();
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& error : lost) {
    if (error) std::rethrow_exception(error);
  }
  return results;
}

int Run(const Options& options) {
  if (const std::optional<int> refused = CheckReportFiles(options)) return *refused;
  std::variant<grader::Suite, grader::SuiteError> read = grader::ReadSuite(*options.Suite);
  if (const auto* error = std::get_if<grader::SuiteError>(&read)) {
    kTool.Fail(error->Text);
    return command_line::kUsageStatus;
  }
  const grader::Suite& suite = std::get<grader::Suite>(read);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto jobs = static_cast<unsigned>(
      std::min<std::size_t>(options.Jobs.value_or(cores), options.Programs.size()));
  const std::vector<grader::ProgramResult> results =
      GradeAll(suite, options.Programs, jobs, options.IncludeDirs);

  command_line::Say(stdout, grader::FormatTable(suite, results));
  int status = 0;
  for (const Report& report : options.Reports) {
    if (report.File && !WriteFile(*report.File, report.Format(suite, results))) {
      kTool.Fail("cannot write the report '" + *report.File + "': " + std::strerror(errno));
      status = command_line::kUsageStatus;
    }
  }
  if (status != 0) return status;
  for (const grader::ProgramResult& result : results) {
    if (!result.Passed()) return 1;
  }
  return 0;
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

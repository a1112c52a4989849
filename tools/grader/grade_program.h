// One program graded against a suite: each case run on a fresh machine, its outcome and points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grader/suite.h"
#include "machine/fetch_policy.h"

namespace zelk::grader {

enum class CaseOutcome {
  Passed,
  WrongOutput,
  WrongExit,
  WrongCells,
  StepLimit,
  OutputLimit,
  StackLimit,
  Failed,
  NotAssembled,
  // The submission itself could not be graded: missing, unreadable, not a regular file, or its
  // grading failed (out of memory). Every case has it, with the reason.
  NotGradable,
};

// "passed", "wrong output", "wrong exit", "wrong cells", "step limit", "output limit",
// "stack limit", "failed", "not assembled", "not gradable".
std::string_view CaseOutcomeName(CaseOutcome outcome);

// A run's failure, with the source line of its record where the grader knows the source.
struct CaseFailure {
  std::string Class;
  std::string Message;
  std::optional<std::int32_t> Record;
  std::optional<std::string> File;
  std::optional<std::int32_t> Line;
};

struct CaseResult {
  std::string Name;
  CaseOutcome Outcome = CaseOutcome::Passed;
  double Points = 0;  // earned: all of MaxPoints or none
  double MaxPoints = 0;
  std::int64_t Steps = 0;
  std::optional<std::int32_t> Exit;    // whole; none when the run did not exit or end
  std::string Output;                  // what the program wrote, up to the output limit
  std::optional<CaseFailure> Failure;  // for the outcome failed
  std::string Detail;                  // what was wrong, for people; empty when passed
  double Seconds = 0;                  // the run's wall time
};

struct ProgramResult {
  std::string Program;                   // as given
  std::vector<std::string> Diagnostics;  // the assembler's, one line each
  std::vector<std::string> Included;     // the files a source's includes read
  std::vector<CaseResult> Cases;         // one a case of the suite, in its order
  double Score = 0;
  double MaxScore = 0;
  bool Passed() const;
  // Every case ended alike before any ran: not assembled, or not gradable.
  bool Ungraded() const;
};

// Runs every case of the suite on the program: a program file, or an assembly source (its name
// ends in .zasm), assembled once in memory, whose includes are confined to its own folder and
// `includeDirs`. A failure or a limit names the source line of its record, from the assembler's
// line map or, for a program file, from the map beside it (PROGRAM.map) that is of its bytes.
// `fetch` is the runs' fetch path. Never throws: whatever keeps this one program from being graded
// (out of memory included) is its outcome, not gradable.
ProgramResult GradeProgram(const Suite& suite, const std::string& program,
                           machine::FetchPolicy fetch,
                           const std::vector<std::string>& includeDirs = {});

// The result of a program that could not be graded: every case not gradable, for the reason.
ProgramResult NotGradableResult(const Suite& suite, const std::string& program,
                                const std::string& reason);

// The first cell the run left other than the case expects: "cell 300: expected 1, got 7"; none
// when all are right. Values as signed 32-bit numbers.
std::optional<std::string> WrongCell(const std::vector<CellCheck>& checks,
                                     const std::uint32_t* cells);

}  // namespace zelk::grader

// A grading suite: its cases, each with the console input, what the program must write, leave in
// its cells and exit with, and the points it earns; read from a TOML file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "grader/line_pattern.h"
#include "runner/run_with_limits.h"

namespace zelk::grader {

enum class MatchMode { Exact, Lines, IgnoreCase, Contains, Regex, Words };

// "exact", "lines", "ignore-case", "contains", "regex", "words".
std::string_view MatchModeName(MatchMode mode);
std::optional<MatchMode> MatchModeNamed(std::string_view name);

// When an autograder shows a case's result to the student, in its own words: "visible",
// "hidden", "after_due_date", "after_published".
enum class Visibility { Visible, Hidden, AfterDueDate, AfterPublished };
std::string_view VisibilityName(Visibility visibility);
std::optional<Visibility> VisibilityNamed(std::string_view name);

// Cells First to Last, inclusive, and the values expected there, one a cell.
struct CellCheck {
  std::uint32_t First = 0;
  std::uint32_t Last = 0;
  std::vector<std::uint32_t> Values;
};

struct Case {
  std::string Name;
  std::string Input;
  std::string Output;
  bool ChecksOutput = false;  // without output or output_file, any output passes
  MatchMode Match = MatchMode::Exact;
  // The pattern of each expected line, for MatchMode::Regex.
  std::vector<LinePattern> Patterns;
  std::optional<std::int32_t> Exit;  // unchecked when none
  std::vector<CellCheck> Cells;      // in the order of the cells, none overlapping
  double Points = 1;                 // from 0 to kMostPoints, a fraction too
  std::string Feedback;              // for the student when the case does not pass; may be empty
  Visibility Shown = Visibility::Visible;
  runner::Limits Limits;  // all three always set
  // The files input_file and output_file named, as the grader opened them.
  std::vector<std::string> FilesRead;
};

struct Suite {
  std::string Title;
  std::vector<Case> Cases;
  // The default of the cases' visibility, and the autograder's top-level settings; none when
  // the suite leaves them to the autograder.
  std::optional<Visibility> Shown;
  std::optional<Visibility> StdoutShown;
  // Whether the autograder's results rank a passing submission by its steps.
  bool StepsLeaderboard = false;
  double MaxScore() const;
};

inline constexpr double kMostPoints = 1'000'000'000;

// A sum of points as the reports give it: rounded to millionths, so that 0.1 + 0.2 is 0.3.
double PointsTotal(double sum);

// "2", "0.5", "2.25": the shortest decimal that reads back as the value.
std::string PointsText(double points);

// What is wrong with a suite: "FILE:LINE: KEY: MESSAGE", or without the line and key where it
// has none.
struct SuiteError {
  std::string Text;
};

// The limits of a case that neither the suite nor the case sets.
inline constexpr std::int64_t kDefaultSteps = 1'000'000;
inline constexpr std::int64_t kDefaultOutput = 65'536;
// 8,000,000 values: the room a stack grows to by doubling is then 32 MiB (2^23 slots of 4 bytes),
// which keeps a case's memory under 64 MiB with its cells, output and program.
inline constexpr std::int64_t kDefaultStack = 8'000'000;

// Bounds on what a suite makes the grader read, each a suite error beyond it: the suite file
// itself (16 MiB), a file that input_file or output_file names (64 MiB; a regular file only, as
// the suite must be), the dotted parts of one key or table header, and the groups nested in one
// line of a regex (as deep as the TOML library lets values nest): past these the parser recurses
// out of its stack. A line of a regex is at most LinePattern::kLongestPattern bytes.
inline constexpr std::uint64_t kMostSuiteBytes = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kMostCaseFileBytes = std::uint64_t{64} << 20;
inline constexpr std::size_t kMostKeyParts = 256;
inline constexpr std::size_t kMostRegexNesting = 256;

// Reads the suite file; files that cases name are taken relative to its folder.
std::variant<Suite, SuiteError> ReadSuite(const std::string& path);

// A key of a case's cells: "200" is one cell, "300..302" the cells 300 to 302; none when the key
// is neither, names a cell outside 0 to 65535, or a range that ends before it starts.
std::optional<std::pair<std::uint32_t, std::uint32_t>> ParseCellKey(std::string_view key);

}  // namespace zelk::grader

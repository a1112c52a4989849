// A submission as zelk-similar compares it: its records, the line of each, and the lines that a
// report shows of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/instruction.h"

namespace zelk::similar {

// The most bytes a submission may hold, source or program file: far more than any exercise, and
// as much as the files that one assembly may include.
inline constexpr std::uint64_t kMostSubmissionBytes = std::uint64_t{1} << 22;

struct Submission {
  std::string Name;  // as given
  std::vector<machine::TZELKInstruction> Records;
  // Per record, its line in Text, from 1: in a source, the line of the source's own that made it
  // (the use of a macro or the .include that brought it in, for a record made elsewhere); in a
  // program file, the record's index plus 1. 0 where there is none.
  std::vector<int> Lines;
  // The lines a report shows: the source's own, or one a record for a program file, as zelk-dis
  // writes the record.
  std::vector<std::string> Text;
  std::optional<std::string> Problem;  // why it cannot be compared: nothing else is meaningful
};

// A name that ends in ".zasm" is a source; any other a program file.
bool IsSourceName(std::string_view name);

// Reads a submission: a regular file of at most kMostSubmissionBytes. A source is assembled; it
// may include only regular files of its own folder and of `includeDirs` (a submission reads no
// one else's files), and one that does not assemble has its first error as the Problem.
Submission LoadSubmission(const std::string& name, const std::vector<std::string>& includeDirs);

// The lines of a text, without their line ends ("\n" or "\r\n"); no last empty line.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace zelk::similar

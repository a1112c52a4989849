// A position in the source text and an error or a warning found there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelk::assembler {

// Lines and columns count from 1; a column counts bytes.
struct Position {
  int Line = 0;
  int Column = 0;
};

// An error stops the assembly; a warning is said and the program is written all the same.
enum class Severity { Error, Warning };

// A message holds no byte of the source that is not printable ASCII: such a byte is quoted as
// \xHH, so that a source cannot send a terminal its control sequences.
struct Diagnostic {
  Position Where;
  std::string Message;
  Severity Level = Severity::Error;
};

using Diagnostics = std::vector<Diagnostic>;

// By line, then column.
inline bool InSourceOrder(const Diagnostic& a, const Diagnostic& b) {
  return a.Where.Line != b.Where.Line ? a.Where.Line < b.Where.Line
                                      : a.Where.Column < b.Where.Column;
}

// FILE:LINE:COLUMN: error: message (or warning: message), without the line end.
inline std::string FormatDiagnostic(std::string_view file, const Diagnostic& d) {
  return std::string(file) + ":" + std::to_string(d.Where.Line) + ":" +
         std::to_string(d.Where.Column) +
         (d.Level == Severity::Warning ? ": warning: " : ": error: ") + d.Message;
}

}  // namespace zelk::assembler

// A position in the source text and an error or a warning found there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::assembler {

// Lines and columns count from 1; a column counts bytes. File indexes the files of the assembly
// (0 the source itself, then each included file); LineAt is the byte where the line starts in
// that file's text, so that the line can be shown without searching for it.
struct Position {
  int Line = 0;
  int Column = 0;
  int File = 0;
  std::uint32_t LineAt = 0;  // a source holds fewer than 2^31 bytes
};

// An error stops the assembly; a warning is said and the program is written all the same.
enum class Severity { Error, Warning };

// A message holds no byte of the source that is not printable ASCII: such a byte is quoted as
// \xHH, so that a source cannot send a terminal its control sequences.
struct Diagnostic {
  Position Where;
  std::string Message;
  Severity Level = Severity::Error;
  // The line being read when it was found, counted in the order of reading (an included file's
  // lines and a macro's expansion come where they are read), so that the two passes' findings
  // can be put in one order.
  std::int64_t Order = 0;
  // What the message's "did you mean" offers in place of the word at Where, for an editor's
  // quick fix; empty when it offers nothing.
  std::string Suggestion = {};
};

using Diagnostics = std::vector<Diagnostic>;

// In the order of reading, then by line and column.
inline bool InSourceOrder(const Diagnostic& a, const Diagnostic& b) {
  if (a.Order != b.Order) return a.Order < b.Order;
  return a.Where.Line != b.Where.Line ? a.Where.Line < b.Where.Line
                                      : a.Where.Column < b.Where.Column;
}

// FILE:LINE:COLUMN: error: message (or warning: message), without the line end.
inline std::string FormatDiagnostic(std::string_view file, const Diagnostic& d) {
  return std::string(file) + ":" + std::to_string(d.Where.Line) + ":" +
         std::to_string(d.Where.Column) +
         (d.Level == Severity::Warning ? ": warning: " : ": error: ") + d.Message;
}

// "1 record", "2 records": a count and its word, for messages.
inline std::string Plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// A line of the source as a terminal may be shown it: tabs become spaces up to the next multiple
// of 8, valid UTF-8 stays, and every other byte that is not printable ASCII (control bytes, C1
// controls, broken UTF-8, and the bytes of the bidirectional controls U+202A to U+202E and
// U+2066 to U+2069 and of a byte-order mark) becomes \xHH.
std::string ShowLine(std::string_view line);

// The line and a caret under `column` below it, as two lines each with its line end. A long line
// is cut to a window around the column, marked with "..." where it was cut.
std::string CaretLines(std::string_view line, int column);

}  // namespace zelk::assembler

// zelk-asm --listing: each line read, beside the records and bytes it made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "assembler/lex_line.h"
#include "assembler/listing_out.h"
#include "assembler/source_files.h"

namespace zelk::assembler {

// Told of each line as the second pass reads it, it writes the line before it once that line's
// bytes are made, and keeps nothing else: a listing of any length costs no room of its own.
//
//       3  0023  A1 00 64 00 00 00 00 00 00 00  println [100]
//
// The line's number in its file (with '+' when the line is a macro's body, expanded), the index
// of the record its bytes fall in, the bytes, and the line; a statement of several records takes
// a row for each, a .bytes line that does not start a record starts its bytes where they fall.
// A line "; FILE" comes before the lines of another file than the line before.
class ListingWriter {
 public:
  ListingWriter(ListingOut& out, const SourceFiles& files, std::size_t totalBytes);

  void Line(const SourceLine& line, bool expanded, const std::vector<std::uint8_t>& bytes);
  void Finish(const std::vector<std::uint8_t>& bytes);

 private:
  void Flush(const std::vector<std::uint8_t>& bytes);

  ListingOut& out_;
  const SourceFiles& files_;
  bool pending_ = false;
  SourceLine line_;
  bool expanded_ = false;
  std::size_t from_ = 0;  // the first byte of the pending line
  int lastFile_ = 0;
};

}  // namespace zelk::assembler

// zelk-asm --listing: each line read, beside the records and bytes it made.
#include "assembler/listing.h"

#include <algorithm>
#include <cstdio>

#include "machine/instruction.h"

namespace zelk::assembler {
namespace {

using machine::RecordSize;

// Lays a listing out row by row. Line puts out the source line held from the call before, then
// holds the new one with the byte vector's size at that moment. What the vector gains until the
// next call thus belongs to the held line, so the vector may only grow. Finish puts out the last
// held line and must follow the last Line.
constexpr std::size_t kLineColumn = 7;    // "    12+"
constexpr std::size_t kBytesColumn = 30;  // ten "HH " slots

std::string RecordColumn(std::size_t record) {
  char text[32];
  std::snprintf(text, sizeof text, "%04zu  ", record);
  return text;
}

}  // namespace

ListingWriter::ListingWriter(ListingOut& out, const SourceFiles& files, std::size_t totalBytes)
    : out_(out), files_(files) {
  std::string head = "; " + files.Name(0) + ": " + Plural(totalBytes / RecordSize, "record");
  if (const std::size_t tail = totalBytes % RecordSize; tail != 0) {
    head += ", then " + Plural(tail, "byte") + " of a partial record";
  }
  out_.Write(head + "\n");
}

void ListingWriter::Line(const SourceLine& line, bool expanded,
                         const std::vector<std::uint8_t>& bytes) {
  // Must come before the fields below are overwritten, since it still reads the held line from
  // them.
  Flush(bytes);
  // The empty line after a file's last line end is no line of it.
  if (line.Text.empty() && line.At != 0 && line.At == files_.Text(line.File).size()) return;
  pending_ = true;
  line_ = line;
  expanded_ = expanded;
  from_ = bytes.size();
}

void ListingWriter::Finish(const std::vector<std::uint8_t>& bytes) {
  Flush(bytes);
  out_.Flush();
}

void ListingWriter::Flush(const std::vector<std::uint8_t>& bytes) {
  if (!pending_ || out_.Failed()) return;
  pending_ = false;
  std::string text;
  // lastFile_ starts at 0 and the heading already names file 0, so the source's own lines get no
  // file row until another file has come between.
  if (line_.File != lastFile_) {
    text += "; " + files_.Name(line_.File) + "\n";
    lastFile_ = line_.File;
  }
  char number[32];
  std::snprintf(number, sizeof number, "%6d%c", line_.Number, expanded_ ? '+' : ' ');
  const std::string source = ShowLine(line_.Text);
  std::size_t at = from_;
  const std::size_t end = bytes.size();
  bool first = true;
  // Runs at least once, so a line that made no bytes still gets its row.
  do {
    std::string row = first ? number : std::string(kLineColumn, ' ');
    row += ' ';
    if (at < end) {
      row += RecordColumn(at / RecordSize);
      const std::size_t start = at % RecordSize;
      // With records of 10 bytes, from_ 24 and 33 bytes in all, the first row is record 2 with
      // start 4 and stop 10; the next is record 3 with start 0 and stop 3.
      const std::size_t stop = std::min(RecordSize, start + (end - at));
      row.append(3 * start, ' ');
      constexpr const char* kDigits = "0123456789ABCDEF";
      for (std::size_t i = start; i < stop; ++i, ++at) {
        const std::uint8_t b = bytes[at];
        const char hex[3] = {kDigits[b >> 4], kDigits[b & 0xF], ' '};
        row.append(hex, sizeof hex);
      }
      row.append(3 * (RecordSize - stop), ' ');
    } else {
      row.append(RecordColumn(0).size() + kBytesColumn, ' ');
    }
    if (first && !source.empty()) {
      row += ' ' + source;
    } else {
      while (!row.empty() && row.back() == ' ') row.pop_back();
    }
    text += row + "\n";
    first = false;
  } while (at < end);
  out_.Write(text);
}

}  // namespace zelk::assembler

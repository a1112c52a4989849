// The records and source lines that the debugger shows.
#include "debugger/program_view.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "debugger/display.h"
#include "debugger/parse_argument.h"
#include "disassembler/disassemble.h"
#include "platform/file.h"
#include "platform/text.h"

namespace zelk::debugger {
namespace {

constexpr std::int64_t kListLength = 10;
// Records before the current one in a listing, and source lines before the current line.
constexpr std::int64_t kRecordsBefore = 3;
constexpr std::int64_t kLinesBefore = 4;
constexpr std::size_t kListTextWidth = 32;

}  // namespace

// An instruction passed in is shown as it is, without reading the file. If none is passed and the
// record cannot be read, the arrow and the index still appear, with the source line if there is
// one.
std::string ProgramView::Location(std::int32_t record,
                                  std::optional<machine::TZELKInstruction> fetched) {
  std::string text = "=> " + RecordIndex(record);
  if (!fetched) {
    const std::vector<machine::RecordBytes> bytes = program_.Records(record, 1);
    if (!bytes.empty()) fetched = machine::DecodeInstruction(bytes[0]);
  }
  if (fetched) {
    text += "  " + disassembler::FormatRecord(*fetched, static_cast<std::uint32_t>(record),
                                              static_cast<std::uint32_t>(program_.RecordCount()));
    if (const std::string note = disassembler::RecordNote(*fetched); !note.empty()) {
      text += "   ; " + note;
    }
  }
  text += "\n";
  if (source_ != nullptr) {
    if (const std::optional<SourceView::Place> place = source_->PlaceOf(record)) {
      // Trimmed because the line's own indentation would only push it away from the prefix.
      text += "   " + LineName(*place) + ": " +
              std::string(Trim(source_->Line(place->File, place->Line))) + "\n";
    }
  }
  return text;
}

std::string ProgramView::LineName(const SourceView::Place& place) const {
  std::string name = "line " + std::to_string(place.Line);
  if (place.File != 0) name += " of " + source_->FileName(place.File);
  return name;
}

// The labels come first, then the line. A comma joins them only when there are labels, and a
// record with neither gives an empty string without brackets.
std::string ProgramView::RecordPlace(std::int32_t record) const {
  if (source_ == nullptr) return {};
  std::string place = Join(source_->LabelsAt(record));
  if (const std::optional<SourceView::Place> line = source_->PlaceOf(record)) {
    place += (place.empty() ? "" : ", ") + LineName(*line);
  }
  return place.empty() ? place : " (" + place + ")";
}

std::string ProgramView::FileLine(std::int32_t record) const {
  if (source_ == nullptr) return {};
  const std::optional<SourceView::Place> place = source_->PlaceOf(record);
  return place ? source_->FileName(place->File) + ":" + std::to_string(place->Line) : std::string();
}

std::string ProgramView::MissingFile() const {
  const std::string name = program_.Name();
  return platform::IsExistingFile(platform::NarrowToWide(name)) ? std::string()
                                                                : "cannot open '" + name + "': ";
}

std::string ProgramView::CellPlace(std::uint32_t cell) const {
  if (source_ == nullptr) return {};
  const std::string names = Join(source_->CellNames(cell));
  return names.empty() ? names : " (" + names + ")";
}

std::string ProgramView::List(std::optional<std::int32_t> current, bool& again) {
  const bool more = again;
  const std::int64_t here = current.value_or(0);
  std::string text;
  if (source_ != nullptr) {
    const std::optional<SourceView::Place> made = source_->PlaceOf(static_cast<std::int32_t>(here));
    const SourceView::Place place = made.value_or(SourceView::Place{0, 1});
    // Remembered so that a continued listing stays in its file, wherever the current record's line
    // is.
    if (!more) listFile_ = place.File;
    const int file = listFile_;
    std::int64_t first = more ? listNext_ : std::max<std::int64_t>(1, place.Line - kLinesBefore);
    const std::int64_t last =
        std::min<std::int64_t>(source_->LineCount(file), first + kListLength - 1);
    if (first > last) return "No more lines.\n";
    // Lines of an included file say which file they are.
    if (file != 0 && !more) text += source_->FileName(file) + ":\n";
    const bool marked = current && made && place.File == file;
    for (; first <= last; ++first) {
      char number[32];
      std::snprintf(number, sizeof number, "%5lld  ", static_cast<long long>(first));
      std::string row = std::string(first == place.Line && marked ? "=>" : "  ") + number +
                        source_->Line(file, static_cast<int>(first));
      while (!row.empty() && row.back() == ' ') row.pop_back();
      text += row + "\n";
    }
    listNext_ = first;
  } else {
    const std::int64_t first = more ? listNext_ : std::max<std::int64_t>(0, here - kRecordsBefore);
    // The position is 64 bits wide and Records takes 32, so it is clamped rather than left to wrap
    // to a negative index.
    const std::vector<machine::RecordBytes> records =
        program_.Records(static_cast<std::int32_t>(std::min<std::int64_t>(
                             first, std::numeric_limits<std::int32_t>::max())),
                         static_cast<std::int32_t>(kListLength));
    if (records.empty()) return "No more records.\n";
    const auto count = static_cast<std::uint32_t>(program_.RecordCount());
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::int64_t index = first + static_cast<std::int64_t>(i);
      std::string line = std::string(index == here && current ? "=> " : "   ") +
                         RecordIndex(static_cast<std::int32_t>(index)) + "  " +
                         disassembler::FormatRecord(machine::DecodeInstruction(records[i]),
                                                    static_cast<std::uint32_t>(index), count);
      // The 9 is what stands before the instruction: a marker of three, an index of four digits
      // and two blanks. The bytes thus start after column 41: an instruction of 20 characters
      // makes 29 and gets 12 blanks. A longer one gets a single blank and pushes its bytes to the
      // right.
      line.append(line.size() < kListTextWidth + 9 ? kListTextWidth + 9 - line.size() : 1, ' ');
      for (const std::uint8_t byte : records[i]) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned>(byte));
        line += hex;
      }
      const std::string note = disassembler::RecordNote(machine::DecodeInstruction(records[i]));
      text += line + (note.empty() ? "" : "  " + note) + "\n";
    }
    // Counts the records really read, which near the end can be fewer than asked for. The next
    // call then starts just past them.
    listNext_ = first + static_cast<std::int64_t>(records.size());
  }
  again = true;
  return text;
}

}  // namespace zelk::debugger

// The program as the debugger shows it: its records, and with the source the lines and names
// that made them. The records are those of the file that runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "debugger/record_source.h"
#include "debugger/source_view.h"
#include "machine/instruction.h"

namespace zelk::debugger {

class ProgramView {
 public:
  ProgramView(RecordSource& program, const SourceView* source)
      : program_(program), source_(source) {}

  // "=> 0003  mov [10], [11]", and the source line under it. Without `fetched`, the record is
  // read from the file.
  std::string Location(std::int32_t record, std::optional<machine::TZELKInstruction> fetched);
  // The records around `current` (or the first ones), or with the source its lines; `again`
  // goes on after the last listing, and is set when this one listed something.
  std::string List(std::optional<std::int32_t> current, bool& again);

  // " (loop, line 10)" for a record the source knows; empty otherwise.
  std::string RecordPlace(std::int32_t record) const;
  // "x.zasm:15" (the file as the source names it) for a record the source knows; empty
  // otherwise.
  std::string FileLine(std::int32_t record) const;
  // "cannot open 'p.zelk': " when the program file is not there (the run's failure outside
  // every instruction then is that); empty otherwise.
  std::string MissingFile() const;
  // " (n)" for a cell the source names; empty otherwise.
  std::string CellPlace(std::uint32_t cell) const;

 private:
  // "line N", and for an included file "line N of FILE".
  std::string LineName(const SourceView::Place& place) const;

  RecordSource& program_;
  const SourceView* source_;
  std::int64_t listNext_ = 0;  // a record, or with the source a line
  int listFile_ = 0;           // with the source: the file of that line
};

}  // namespace zelk::debugger

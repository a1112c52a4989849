// The assembly source of the program being debugged: its lines, the files it includes, and which
// records and cells its names stand for, as the assembler itself lays them out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/assemble.h"
#include "assembler/source_files.h"

namespace zelk::debugger {

// The source that the debugger is given: a regular file only, opened without waiting (a FIFO
// named by mistake held the prompt, or the adapter's launch, for good; a device would be read
// without end) and sized before it is read, within what zelk-asm reads (LargestSource).
assembler::FileText ReadSource(const std::string& path);

class SourceView {
 public:
  // Reads the source `name` (ReadSource) and every file it includes, and assembles them as
  // zelk-asm would, includes read as it reads them (ReadIncludedFile: regular files within the
  // budget). When the source cannot be read, ReadProblem says why; when it does not assemble,
  // the errors are in Result(); either way the view is empty.
  explicit SourceView(std::string name);
  // The same, with `read` reading the source and its includes alike.
  SourceView(std::string name, const assembler::FileReader& read);
  // The files keep views of the source's text.
  SourceView(const SourceView&) = delete;
  SourceView& operator=(const SourceView&) = delete;

  const std::string& ReadProblem() const { return readProblem_; }
  const assembler::AssemblyResult& Result() const { return result_; }
  // The errors as zelk-asm writes them: each with its line and a caret under the column.
  std::string ErrorReport() const;
  // What zelk-asm says by default: the errors and the warnings together, in the source's order.
  std::string DiagnosticReport() const;

  // File 0 is the source itself, then each included file.
  const std::string& FileName(int file) const { return files_.Name(file); }
  int FileCount() const { return files_.Count(); }
  // The name the file system was asked for.
  const std::string& FilePath(int file) const { return files_.Path(file); }
  int LineCount(int file) const;
  // Line n (from 1) of a file without its line end, as a terminal may be shown it.
  std::string Line(int file, int n) const;

  struct Place {
    int File = 0;
    int Line = 0;
  };
  // The line of the statement that made the record; none when no statement did.
  std::optional<Place> PlaceOf(std::int32_t record) const;
  // The first record made on the line or, when the line made none, on the next line that did;
  // with that line. None past the file's last record.
  std::optional<std::pair<std::int32_t, int>> RecordAtLine(int file, int line) const;

  std::optional<std::uint32_t> Label(std::string_view name) const;
  std::optional<std::uint32_t> Cell(std::string_view name) const;
  // The labels of a record and the names of a cell, in the order of their spelling.
  std::vector<std::string> LabelsAt(std::int32_t record) const;
  // Every label, and every cell name, in the order of their spelling.
  std::vector<std::string> LabelNames() const;
  std::vector<std::string> AllCellNames() const;
  std::vector<std::string> CellNames(std::uint32_t cell) const;
  // The labels that a macro's uses give its body's label `name`: name@1, name@2, ...
  std::vector<std::string> LabelsOfUses(std::string_view name) const;

 private:
  SourceView(assembler::FileText source, const std::string& name,
             const assembler::FileReader& read);

  std::string readProblem_;
  std::string text_;  // the source's; the files hold the included ones
  assembler::SourceFiles files_;
  assembler::AssemblyResult result_;
  std::vector<std::vector<std::string_view>> lines_;  // per file
};

}  // namespace zelk::debugger

// What zelk-run is given as its PROGRAM: a program file, or an assembly source that it assembles
// in memory and runs from a temporary file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/source_files.h"
#include "command_line/command_line.h"
#include "line_map/line_map.h"

namespace zelk::runner {

// A source is told by its name alone: it ends in ".zasm".
bool IsSourceName(std::string_view name);

// A source assembled in memory, with what zelk-asm would say about it.
struct AssembledSource {
  std::optional<std::vector<std::uint8_t>> Bytes;  // none after an error
  std::optional<std::string> Unreadable;           // why the source could not be read
  struct Said {
    std::string Line;    // FILE:LINE:COLUMN: error: MESSAGE (or warning), no line end
    std::string Carets;  // the source line and a caret under the column, each line ended
    bool Error = false;
  };
  std::vector<Said> Diagnostics;         // errors and warnings together, in the source's order
  std::vector<std::string> Included;     // the paths of the files its includes read
  std::optional<line_map::LineMap> Map;  // with Bytes: the line of each record
};

// What is wrong with the DIR of an --include-dir, for the usage error; none for a folder.
std::optional<std::string> IncludeDirProblem(const command_line::OptionValue& dir);

// The source `name`, read as `source`, its includes read by `reader`.
AssembledSource AssembleSourceText(const std::string& name, const assembler::FileText& source,
                                   const assembler::FileReader& reader);

// Its includes are confined to the source's own folder and `includeDirs` (a submission must not
// read the grader's files): one outside is refused by its name, never shown.
AssembledSource AssembleSourceFile(const std::string& name,
                                   const std::vector<std::string>& includeDirs = {});

// Assembles the source file as zelk-asm does: its errors and warnings go to standard error in
// zelk-asm's words; a source that cannot be read is the tool's failure. None after an error.
// With `map`, the program's line map goes there.
std::optional<std::vector<std::uint8_t>> AssembleSource(
    const command_line::Tool& tool, const std::string& name,
    const std::vector<std::string>& includeDirs = {}, line_map::LineMap* map = nullptr);

// The line map for a program file: the one named (`given`), or else PROGRAM.map beside it, when
// it is a line map whose size and hash are those of the program's bytes. None otherwise, with
// `why` saying why when a map was named.
std::optional<line_map::LineMap> MatchingMap(const std::string& program,
                                             const std::optional<std::string>& given,
                                             std::string& why);

// Whether a regular program file looks like assembly text: every byte of its first 4 KiB (all of
// it, when shorter) is printable ASCII, a tab or a line end, with a line feed among them. None of
// those bytes is an operation code, so such a file runs nothing but no-operations.
bool LooksLikeAssemblyText(const std::string& name);

// The bytes in a temporary file, for the machine, which runs from a named file. The file goes
// when Remove is called (as soon as the run has it open, where the system allows that) or at the
// latest with this object.
class TemporaryProgram {
 public:
  TemporaryProgram() = default;
  TemporaryProgram(const TemporaryProgram&) = delete;
  TemporaryProgram& operator=(const TemporaryProgram&) = delete;
  ~TemporaryProgram() { Remove(); }

  // False with the reason when the file cannot be made.
  bool Create(const std::vector<std::uint8_t>& bytes, std::string& reason);
  const std::u16string& Name() const { return name_; }
  void Remove();

 private:
  std::u16string name_;
  bool present_ = false;
  int guard_ = -1;  // the slot that an ending signal removes it by
};

}  // namespace zelk::runner

// Assembly text in, program file bytes out: the whole assembler behind one call.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/diagnostic.h"
#include "assembler/listing_out.h"
#include "assembler/source_files.h"

namespace zelk::assembler {

// Where the records came from, so that a tool can speak of a program in its source's terms.
struct SourceMap {
  // Per whole record: the line of its statement, in the file that FileOf gives (for a record of
  // a macro's expansion, the line of the macro's body).
  std::vector<int> RecordLines;
  // From record First on, up to the next run's First, the records come from file File.
  struct FileRun {
    std::uint32_t First = 0;
    int File = 0;
  };
  std::vector<FileRun> RecordFiles;
  // Per whole record, in full: where its statement stands (File, Line, Column, as RecordLines
  // and FileOf give them), and where the source brought it in. For a record of a macro's
  // expansion Use is the outermost use of a macro; for one of an included file's own lines, the
  // source's .include; otherwise Use.Line is 0. Kept only when asked (RecordPlaces::Kept): at
  // 36 bytes a record it is the largest part of the map.
  struct RecordPlace {
    enum class Via { Itself, Macro, Include };
    Position Where;
    Position Use;
    Via From = Via::Itself;
  };
  std::vector<RecordPlace> Records;
  // The files' names as messages show them: 0 is the source itself, then each included file.
  std::vector<std::string> Files;
  std::map<std::string, std::uint32_t> Labels;  // the record index of each label
  std::map<std::string, std::uint32_t> Cells;   // the index of each .cell name
  std::map<std::string, std::int64_t> Consts;   // the value of each .const name

  // The file of a record's line; 0 for a record past the last.
  int FileOf(std::uint32_t record) const;
};

// A statement's line as written, for a message that names it: without its comment, the white
// space around it trimmed ("div [sum], [count]"); a ';' inside a quoted text stays.
std::string StatementText(std::string_view line);

// A 64-bit FNV-1a hash of a program's bytes, as sixteen lower-case hexadecimal digits: what ties
// a line map to the program it was written with.
std::string ProgramHash(const std::uint8_t* bytes, std::size_t size);

struct AssemblyResult {
  std::vector<std::uint8_t> Bytes;  // meaningful only when Errors is empty
  Diagnostics Errors;               // in the order of the source
  Diagnostics Warnings;             // in the order of the source; they stop nothing
  SourceMap Map;                    // meaningful only when Errors is empty
};

// Whether the map keeps SourceMap::Records: what a line map is written from.
enum class RecordPlaces { Left, Kept };

// Assembles the source of `files` and every file it includes. With `listing`, writes there each
// line read beside the records and bytes it made (meaningful only when Errors is empty).
AssemblyResult Assemble(SourceFiles& files, ListingOut* listing = nullptr,
                        RecordPlaces places = RecordPlaces::Left);

// A text that was not read from a file: .include is an error in it.
AssemblyResult Assemble(std::string_view source, RecordPlaces places = RecordPlaces::Left);

}  // namespace zelk::assembler

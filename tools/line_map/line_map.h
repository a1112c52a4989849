// A program's line map: for each record, the source line that made it, as zelk-asm --map writes
// it beside the program and the tools that run a program read it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::line_map {

// A place in one of the map's files; Line 0 is none.
struct Place {
  int File = 0;
  int Line = 0;
  int Column = 0;
};

struct Record {
  Place Where;       // the statement that made the record
  std::string Text;  // that statement as written, trimmed, without its comment
  // How the source's own lines brought it in: by a macro's use (the outermost), by an .include
  // of the source; none when the record is the source's own line.
  enum class Via { Itself, Macro, Include } From = Via::Itself;
  Place Use;
};

struct LineMap {
  std::uint64_t ProgramSize = 0;  // the program's bytes, and their hash (ProgramHash)
  std::string ProgramHash;
  std::vector<std::string> Files;  // 0 is the source itself, then each included file
  std::vector<Record> Records;     // by record index
};

// One JSON object (the format is in docs/assembly.md).
std::string ToJson(const LineMap& map);

// None with the reason when the text is not a line map of this format.
std::optional<LineMap> FromJson(std::string_view text, std::string& reason);

// "x.zasm:15: div [sum], [count]", naming the record's statement; none when the map has no line
// for it.
std::optional<std::string> PlaceText(const LineMap& map, std::int32_t record);

// ", expanded from x.zasm:12" for a record of a macro's expansion; empty otherwise.
std::string ExpansionText(const LineMap& map, std::int32_t record);

}  // namespace zelk::line_map

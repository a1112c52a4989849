// Assembly text in, program file bytes out: the whole assembler behind one call.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/diagnostic.h"

namespace zelk::assembler {

// Where the records came from, so that a tool can speak of a program in its source's terms.
struct SourceMap {
  std::vector<int> RecordLines;                 // per whole record: the line of its statement
  std::map<std::string, std::uint32_t> Labels;  // the record index of each label
  std::map<std::string, std::uint32_t> Cells;   // the index of each .cell name
};

struct AssemblyResult {
  std::vector<std::uint8_t> Bytes;  // meaningful only when Errors is empty
  Diagnostics Errors;               // in the order of the source
  Diagnostics Warnings;             // in the order of the source; they stop nothing
  SourceMap Map;                    // meaningful only when Errors is empty
};

AssemblyResult Assemble(std::string_view source);

}  // namespace zelk::assembler

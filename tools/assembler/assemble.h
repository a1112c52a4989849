// Assembly text in, program file bytes out: the whole assembler behind one call.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "assembler/diagnostic.h"

namespace zelk::assembler {

struct AssemblyResult {
  std::vector<std::uint8_t> Bytes;  // meaningful only when Errors is empty
  Diagnostics Errors;               // in the order of the source
};

AssemblyResult Assemble(std::string_view source);

}  // namespace zelk::assembler

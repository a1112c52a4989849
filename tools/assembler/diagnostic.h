// A position in the source text and an error found there.
#pragma once

#include <string>
#include <vector>

namespace zelk::assembler {

// Lines and columns count from 1; a column counts bytes.
struct Position {
  int Line = 0;
  int Column = 0;
};

struct Diagnostic {
  Position Where;
  std::string Message;
};

using Diagnostics = std::vector<Diagnostic>;

}  // namespace zelk::assembler

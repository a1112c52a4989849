// The integer syntax of READINT.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelk::machine {

struct ParsedInteger {
  std::int32_t Value = 0;
  bool Valid = false;
};

// Blanks, one sign, an optional hexadecimal prefix ("$", "x", "X", "0x", "0X"), digits, and
// nothing after them. Invalid text gives the value accumulated when the scan stopped (0 when
// there was no digit); the text ends at its first NUL.
ParsedInteger ParseInteger(std::u16string_view text);

}  // namespace zelk::machine

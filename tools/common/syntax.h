// Spellings that the assembler reads and the disassembler writes: mnemonics and seek keywords.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "machine/instruction.h"

namespace zelk::syntax {

inline std::string ToLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Mnemonics are case-insensitive; the table spells them in upper case.
inline std::optional<machine::OpInfo> LookUpMnemonic(std::string_view text) {
  const std::string lower = ToLower(text);
  for (const machine::OpInfo& info : machine::OpTable) {
    if (ToLower(info.Mnemonic) == lower) return info;
  }
  return std::nullopt;
}

struct SeekKeyword {
  std::string_view Name;
  std::uint32_t SeekMode;
};

// The second operand of a jump; with one of these the assembler computes X from a target.
inline constexpr std::array<SeekKeyword, 4> SeekKeywords{{
    {"absolute", 0},
    {"forward", 1},
    {"backward", 2},
    {"fromend", 3},
}};

inline std::optional<SeekKeyword> LookUpSeekKeyword(std::string_view text) {
  const std::string lower = ToLower(text);
  for (const SeekKeyword& keyword : SeekKeywords) {
    if (keyword.Name == lower) return keyword;
  }
  return std::nullopt;
}

}  // namespace zelk::syntax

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
  machine::SeekMode Mode;
};

// The second operand of a jump; with one of these the assembler computes X from a target.
inline constexpr std::array<SeekKeyword, 4> SeekKeywords{{
    {"absolute", machine::SeekMode::FromStart},
    {"forward", machine::SeekMode::Forward},
    {"backward", machine::SeekMode::Backward},
    {"fromend", machine::SeekMode::FromEnd},
}};

inline std::optional<SeekKeyword> LookUpSeekKeyword(std::string_view text) {
  const std::string lower = ToLower(text);
  for (const SeekKeyword& keyword : SeekKeywords) {
    if (keyword.Name == lower) return keyword;
  }
  return std::nullopt;
}

// The keyword of a seek mode's value; none for the values that do not reposition.
constexpr std::optional<SeekKeyword> LookUpSeekKeyword(std::uint32_t seekMode) {
  for (const SeekKeyword& keyword : SeekKeywords) {
    if (static_cast<std::uint32_t>(keyword.Mode) == seekMode) return keyword;
  }
  return std::nullopt;
}

}  // namespace zelk::syntax

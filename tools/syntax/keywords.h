// Spellings that the assembler reads and the disassembler writes: mnemonics and seek keywords.
#pragma once

#include <array>
#include <cstddef>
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

// Equal but for the case of ASCII letters.
constexpr bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// Mnemonics are case-insensitive; the table spells them in upper case. Asked for every statement
// of every line, so it builds no text.
constexpr std::optional<machine::OpInfo> LookUpMnemonic(std::string_view text) {
  for (const machine::OpInfo& info : machine::OpTable) {
    if (EqualIgnoringCase(info.Mnemonic, text)) return info;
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

constexpr std::optional<SeekKeyword> LookUpSeekKeyword(std::string_view text) {
  for (const SeekKeyword& keyword : SeekKeywords) {
    if (EqualIgnoringCase(keyword.Name, text)) return keyword;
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

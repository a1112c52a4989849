// The grammar of a name, as the assembler reads labels, constants and macros and the debugger and
// the language server read them back: ASCII alone, whatever the locale (std::isalnum follows it).
#pragma once

#include <string_view>

namespace zelk::syntax {

constexpr bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

constexpr bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// A letter or '_', then letters, digits and '_'.
constexpr bool IsName(std::string_view text) {
  if (text.empty() || !IsNameStart(text.front())) return false;
  for (const char c : text) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

}  // namespace zelk::syntax

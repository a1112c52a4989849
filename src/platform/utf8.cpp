// UTF-8 decoding and encoding, one character at a time.
#include "platform/utf8.h"

#include <cstdint>

namespace zelk::platform {

// Decoding picks the length and the second byte's range from the lead byte, then gathers six bits
// from each further byte; encoding splits a code the same way. Both put U+FFFD in place of what
// has no valid form. Neither keeps state, so a caller walks a text by dropping Length bytes after
// each call.
DecodedCharacter DecodeUtf8(std::string_view text) {
  if (text.empty()) return {};
  const auto lead = static_cast<std::uint8_t>(text[0]);
  if (lead < 0x80) return {lead, 1, true};
  // The length, and the range of the second byte, which rules out overlong forms, surrogates
  // and values above U+10FFFF at the first byte that shows them.
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  char32_t code = 0;
  // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to the invalid case.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false};
  }
  for (std::size_t taken = 1; taken < length; ++taken) {
    if (taken >= text.size()) return {kReplacementCharacter, taken, false};
    const auto next = static_cast<std::uint8_t>(text[taken]);
    // The offending byte is not counted: E2 82 41 takes two bytes, and the next call starts at 41,
    // an "A".
    if (next < low || next > high) return {kReplacementCharacter, taken, false};
    // E2 82 AC builds 0x2, then 0x82, then 0x20AC.
    code = code << 6 | (next & 0x3Fu);
    // The narrowed range holds for the second byte alone.
    low = 0x80;
    high = 0xBF;
  }
  return {code, length, true};
}

void AppendUtf8(std::string& out, char32_t code) {
  // Replaced before the length is chosen, so U+FFFD takes the three-byte branch.
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = kReplacementCharacter;
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | code >> 6));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | code >> 12));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | code >> 18));
    out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace zelk::platform

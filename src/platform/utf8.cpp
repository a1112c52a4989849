// UTF-8 decoding and encoding, one character at a time.
#include "platform/utf8.h"

#include <cstdint>

namespace zelk::platform {
namespace {

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

DecodedCharacter DecodeUtf8(std::string_view text) {
  // Length is 0 here, so a loop that advances by Length must stop at an empty text itself.
  if (text.empty()) return {};
  const auto lead = static_cast<std::uint8_t>(text[0]);
  if (lead < 0x80) return {lead, 1, true};
  // The length, and the range of the second byte, which rules out overlong forms, surrogates
  // and values above U+10FFFF at the first byte that shows them.
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  char32_t code = 0;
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
    // A stray continuation byte, 0xC0, 0xC1 or anything from 0xF5 up starts no sequence, so it is
    // passed over alone.
    return {kReplacementCharacter, 1, false};
  }
  for (std::size_t taken = 1; taken < length; ++taken) {
    // By now taken counts the lead and the continuation bytes accepted so far: a text that ends
    // after E2 82 gives Length 2.
    if (taken >= text.size()) return {kReplacementCharacter, taken, false};
    const auto next = static_cast<std::uint8_t>(text[taken]);
    // The refused byte stays outside Length and is decoded afresh by the next call. For ED A0 80,
    // A0 lies above 0x9F, so the result has Length 1, and the two bytes left then fail one by one:
    // three replacements in all.
    if (next < low || next > high) return {kReplacementCharacter, taken, false};
    code = code << 6 | (next & 0x3Fu);
    low = 0x80;
    high = 0xBF;
  }
  return {code, length, true};
}

void AppendUtf8(std::string& out, char32_t code) {
  // Replaced before the length is chosen, so the branches below see only values that have a UTF-8
  // form; 0xD800 comes out as EF BF BD.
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

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const DecodedCharacter c = DecodeUtf8(text);
    // The loop ends because the text is not empty here, which makes Length at least 1 even for an
    // invalid sequence.
    text.remove_prefix(c.Length);
    // Valid needs no test: Code already holds the replacement character for a bad sequence, and
    // that fits one unit.
    if (c.Code >= 0x10000) {
      const char32_t above = c.Code - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (above >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (above & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c.Code));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // A high half without a low one after it takes one step only, so the unit that follows is
    // still converted: D800 0041 gives U+FFFD and then 'A'.
    if (IsHigh(u) && i + 1 < text.size() && IsLow(text[i + 1])) {
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                          (static_cast<char32_t>(text[i + 1]) - 0xDC00));
      ++i;
    } else {
      // Lone halves arrive here too and rely on AppendUtf8 to replace them.
      AppendUtf8(out, u);
    }
  }
  return out;
}

}  // namespace zelk::platform

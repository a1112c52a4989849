// UTF-8 decoding and encoding, one character at a time: the one codec of the system, pure, so
// that every platform and every tool decodes the same bytes the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct DecodedCharacter {
  char32_t Code = kReplacementCharacter;  // the replacement character when not Valid
  std::size_t Length = 0;                 // bytes taken: at least 1 for a text that is not empty
  bool Valid = false;
};

// The character that `text` starts with. A byte sequence that is no character (an overlong form,
// a surrogate, a value above U+10FFFF, a sequence cut short, a stray continuation byte) is not
// Valid, and Length is then its maximal invalid subsequence: the longest start of a well-formed
// sequence, or the one byte that starts none. Nothing is taken from an empty text.
DecodedCharacter DecodeUtf8(std::string_view text);

// Appends the UTF-8 form of `code`; a surrogate or a value above U+10FFFF, which have none,
// appends the replacement character's.
void AppendUtf8(std::string& out, char32_t code);

// UTF-8 to UTF-16; every maximal invalid subsequence becomes one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8; a lone surrogate becomes the replacement character.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace zelk::platform

// Narrow text is UTF-8 on this platform, for the console and for the last-resort report alike.
#include "platform/text.h"

#include <cstdint>

namespace zelk::platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The value is encoded as it comes, so callers must already have replaced surrogate halves. Each
// branch puts the high bits in the lead byte and six bits in each byte after it: U+20AC becomes E2
// 82 AC.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::u16string NarrowToWide(std::string_view narrow) {
  std::u16string out;
  // Enough for the whole result: a byte yields at most one unit, and a four-byte sequence only
  // two.
  out.reserve(narrow.size());
  const auto* b = reinterpret_cast<const std::uint8_t*>(narrow.data());
  const std::size_t n = narrow.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t lead = b[i];
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte, which rules out overlong forms,
    // surrogates and values above U+10FFFF.
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    std::uint32_t cp = 0;
    // Leads outside these three ranges (0x80 to 0xC1, 0xF5 and up) leave length at 0, so they
    // count as incomplete with one byte taken.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, cp = lead & 0x0Fu;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, cp = lead & 0x07u;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t taken = 1;
    bool complete = length != 0;
    while (complete && taken < length) {
      // The byte that breaks the sequence is not counted in taken, so the outer loop reads it
      // again as a possible lead: E2 82 41 gives one U+FFFD and then 'A'.
      if (i + taken >= n || b[i + taken] < low || b[i + taken] > high) {
        complete = false;
        break;
      }
      cp = (cp << 6) | (b[i + taken] & 0x3Fu);
      ++taken;
      // Only the second byte has a narrowed range; later ones may be any continuation byte.
      low = 0x80, high = 0xBF;
    }
    // An incomplete sequence is one maximal invalid subsequence: one replacement for all of it.
    i += taken;
    if (!complete) {
      out.push_back(kReplacement);
    } else if (cp >= 0x10000) {
      // Twenty bits remain, ten for each half: U+1F600 leaves 0xF600, which gives D83D DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

void AppendNarrowChar(std::string& out, char16_t unit) {
  AppendUtf8(out, (IsHigh(unit) || IsLow(unit)) ? kReplacement : unit);
}

std::string WideToNarrow(std::u16string_view wide) {
  std::string out;
  // Only a starting size: one unit can need three bytes, and the string then grows.
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char16_t u = wide[i];
    // The length is tested before the next unit is read, so a high half at the end of the text
    // goes to AppendNarrowChar and is replaced.
    if (IsHigh(u) && i + 1 < wide.size() && IsLow(wide[i + 1])) {
      AppendUtf8(out, 0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) +
                          (static_cast<std::uint32_t>(wide[i + 1]) - 0xDC00));
      // The low half is already used; without this step it would be read again as a lone one.
      ++i;
    } else {
      AppendNarrowChar(out, u);
    }
  }
  return out;
}

std::string WideToOem(std::u16string_view wide) { return WideToNarrow(wide); }

}  // namespace zelk::platform

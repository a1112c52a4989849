// Narrow text is UTF-8 on the platforms that speak it (POSIX, the web page), for the console and
// for the last-resort report alike.
#include "platform/text.h"
#include "platform/utf8.h"

namespace zelk::platform {
namespace {

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::u16string NarrowToWide(std::string_view narrow) {
  std::u16string out;
  out.reserve(narrow.size());
  while (!narrow.empty()) {
    const DecodedCharacter c = DecodeUtf8(narrow);
    narrow.remove_prefix(c.Length);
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

// A surrogate half alone has no UTF-8 form: the codec gives the replacement character for it.
void AppendNarrowChar(std::string& out, char16_t unit) { AppendUtf8(out, unit); }

std::string WideToNarrow(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char16_t u = wide[i];
    if (IsHigh(u) && i + 1 < wide.size() && IsLow(wide[i + 1])) {
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                          (static_cast<char32_t>(wide[i + 1]) - 0xDC00));
      ++i;
    } else {
      AppendNarrowChar(out, u);
    }
  }
  return out;
}

std::string WideToOem(std::u16string_view wide) { return WideToNarrow(wide); }

}  // namespace zelk::platform

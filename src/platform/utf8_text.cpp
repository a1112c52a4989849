// Narrow text is UTF-8 on the platforms that speak it (POSIX, the web page), for the console, the
// last-resort report and the protocols' text alike.
#include "platform/text.h"
#include "platform/utf8.h"

namespace zelk::platform {

std::u16string NarrowToWide(std::string_view narrow) { return Utf8ToUtf16(narrow); }

std::string WideToNarrow(std::u16string_view wide) { return Utf16ToUtf8(wide); }

// A surrogate half alone has no UTF-8 form: the codec gives the replacement character for it.
void AppendNarrowChar(std::string& out, char16_t unit) { AppendUtf8(out, unit); }

std::string WideToOem(std::u16string_view wide) { return WideToNarrow(wide); }

std::string Utf8ToNarrow(std::string_view utf8) { return std::string(utf8); }

std::string NarrowToUtf8(std::string_view narrow) { return std::string(narrow); }

}  // namespace zelk::platform

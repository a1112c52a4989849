// Conversion between narrow text (the console's bytes), UTF-16 text and UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace zelk::platform {

// Narrow text to UTF-16; every maximal invalid subsequence becomes one U+FFFD.
std::u16string NarrowToWide(std::string_view narrow);

// UTF-16 to narrow text; a lone surrogate becomes the replacement character.
std::string WideToNarrow(std::u16string_view wide);

// Appends one code unit converted on its own (a surrogate half is always lone here).
void AppendNarrowChar(std::string& out, char16_t unit);

// The code page of standard error's last-resort report.
std::string WideToOem(std::u16string_view wide);

// UTF-8 text from outside (a protocol's file names) as narrow text, and back: the same bytes
// where narrow text is UTF-8. A character that the narrow text cannot hold becomes its default.
std::string Utf8ToNarrow(std::string_view utf8);
std::string NarrowToUtf8(std::string_view narrow);

}  // namespace zelk::platform

// Narrow text in the ANSI code page for the console, the OEM code page for the last-resort
// report: the system's own conversion with its default character, no special options. UTF-8
// goes through the system's own codec.
#include "platform/text.h"

#include <climits>
#include <new>

#include "platform/utf8.h"
#include "platform/win32/win32_api.h"

namespace zelk::platform {
namespace {

// The conversion functions count in int: a longer text could not be held converted anyway.
int Length(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) throw std::bad_alloc();
  return static_cast<int>(size);
}

std::string FromWide(UINT codePage, std::u16string_view wide) {
  if (wide.empty()) return {};
  const auto* units = reinterpret_cast<const wchar_t*>(wide.data());
  const int length = Length(wide.size());
  const int size = ::WideCharToMultiByte(codePage, 0, units, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(codePage, 0, units, length, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

std::u16string NarrowToWide(std::string_view narrow) {
  if (narrow.empty()) return {};
  const int length = Length(narrow.size());
  const int size = ::MultiByteToWideChar(CP_ACP, 0, narrow.data(), length, nullptr, 0);
  if (size <= 0) return {};
  std::u16string out(static_cast<std::size_t>(size), u'\0');
  ::MultiByteToWideChar(CP_ACP, 0, narrow.data(), length, reinterpret_cast<wchar_t*>(out.data()),
                        size);
  return out;
}

std::string WideToNarrow(std::u16string_view wide) { return FromWide(CP_ACP, wide); }

void AppendNarrowChar(std::string& out, char16_t unit) {
  out += FromWide(CP_ACP, std::u16string_view(&unit, 1));
}

std::string WideToOem(std::u16string_view wide) { return FromWide(CP_OEMCP, wide); }

std::string Utf8ToNarrow(std::string_view utf8) { return WideToNarrow(Utf8ToUtf16(utf8)); }

std::string NarrowToUtf8(std::string_view narrow) { return Utf16ToUtf8(NarrowToWide(narrow)); }

}  // namespace zelk::platform

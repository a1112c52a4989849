// The Windows API as this folder uses it: lean, without the min and max macros, and its errors.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/io_code.h"

namespace zelk::platform::win32 {

// The system's own error numbers are the I/O codes' numbering: they pass through unmapped.
inline IOCode LastError() {
  return static_cast<IOCode>(static_cast<std::int32_t>(::GetLastError()));
}

// A name as the wide API takes it: the same UTF-16 units and a terminating NUL.
inline std::wstring WideName(std::u16string_view name) {
  return std::wstring(name.begin(), name.end());
}

inline HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace zelk::platform::win32

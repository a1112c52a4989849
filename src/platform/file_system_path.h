// Names as the C++ file system library takes them, where the platforms differ in how it is asked.
#pragma once

#include <filesystem>
#include <string_view>

namespace zelk::platform {

// The library's path of a narrow name: on POSIX the bytes as they are (a name need not be UTF-8
// there); on Windows the name's UTF-16 form, as the system reads narrow text.
std::filesystem::path FileSystemPath(std::string_view name);

// What the file system says a narrow name is, asked without opening it (an open of a FIFO waits
// for its writer). The page's files are all regular files in memory, and no file system answers
// there: only an open tells, and the status is Unknown.
enum class PathStatus {
  Missing,  // nothing there, or nothing that can be described
  RegularFile,
  OtherFile,  // a directory, a device, a FIFO, ...
  Unknown,
};
PathStatus StatusOfPath(std::string_view name);

// True when the path names a device that the library may take for a regular file or for none
// (Windows' NUL, CON, ...): the open file tells. False where the library tells devices apart by
// itself, as on POSIX and in the page.
bool IsReservedDeviceName(const std::filesystem::path& path);

}  // namespace zelk::platform

// The library's narrow paths are not the system's narrow text here: a narrow name becomes a path
// through UTF-16. The reserved device names (NUL, CON, ...) stand in every folder, and only an
// open file shows what they are.
#include "platform/file_system_path.h"

#include <string>
#include <system_error>

#include "platform/file.h"
#include "platform/text.h"

namespace zelk::platform {

std::filesystem::path FileSystemPath(std::string_view name) {
  return std::filesystem::path(NarrowToWide(name));
}

// The library's own reading of the narrow name, as the status was always asked here.
PathStatus StatusOfPath(std::string_view name) {
  std::error_code error;
  const std::filesystem::file_status status =
      std::filesystem::status(std::filesystem::path(std::string(name)), error);
  if (!std::filesystem::exists(status)) return PathStatus::Missing;
  if (!std::filesystem::is_regular_file(status)) return PathStatus::OtherFile;
  return PathStatus::RegularFile;
}

bool IsReservedDeviceName(const std::filesystem::path& path) {
  File file;
  return file.Open(path.u16string(), Access::Read) == IOCode::None &&
         file.Kind() == FileKind::Unsized;
}

}  // namespace zelk::platform

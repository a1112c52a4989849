// A name's bytes are the library's path as they are; every device has a file of its own.
#include "platform/file_system_path.h"

#include <string>
#include <system_error>

namespace zelk::platform {

std::filesystem::path FileSystemPath(std::string_view name) {
  return std::filesystem::path(std::string(name));
}

PathStatus StatusOfPath(std::string_view name) {
  std::error_code error;
  const std::filesystem::file_status status =
      std::filesystem::status(std::filesystem::path(std::string(name)), error);
  if (!std::filesystem::exists(status)) return PathStatus::Missing;
  if (!std::filesystem::is_regular_file(status)) return PathStatus::OtherFile;
  return PathStatus::RegularFile;
}

bool IsReservedDeviceName(const std::filesystem::path&) { return false; }

}  // namespace zelk::platform

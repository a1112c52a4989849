// The page's files are named by '/' paths whose bytes are UTF-8, all regular files in memory
// (memory_files.h): no file system describes them, and none is a device.
#include "platform/file_system_path.h"

#include <string>

namespace zelk::platform {

std::filesystem::path FileSystemPath(std::string_view name) {
  return std::filesystem::path(std::string(name));
}

PathStatus StatusOfPath(std::string_view) { return PathStatus::Unknown; }

bool IsReservedDeviceName(const std::filesystem::path&) { return false; }

}  // namespace zelk::platform

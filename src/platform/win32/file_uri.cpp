// A URI writes "C:\a\b" as "/C:/a/b"; the library's narrow paths are not the system's narrow text
// here, so paths go through UTF-16.
#include "platform/file_uri.h"

#include <filesystem>
#include <system_error>

#include "platform/text.h"

namespace zelk::platform {

std::string PathOfUriPath(std::string_view uriPath) {
  std::string path(uriPath);
  // "/C:/x" names the drive's folder.
  if (path.size() >= 3 && path[0] == '/' && path[2] == ':') path.erase(0, 1);
  return Utf8ToNarrow(path);
}

std::string UriPathOfPath(std::string_view path) {
  std::string written = NarrowToUtf8(path);
  for (char& c : written) {
    if (c == '\\') c = '/';
  }
  if (!written.starts_with('/')) written.insert(0, 1, '/');
  return written;
}

std::string CanonicalPath(std::string_view path) {
  std::error_code error;
  const std::filesystem::path given{NarrowToWide(path)};
  std::filesystem::path normal = std::filesystem::weakly_canonical(given, error);
  if (error) normal = std::filesystem::absolute(given, error).lexically_normal();
  if (error) normal = given.lexically_normal();
  return WideToNarrow(normal.u16string());
}

}  // namespace zelk::platform

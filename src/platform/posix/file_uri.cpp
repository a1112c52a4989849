// A URI's path is the file's path: both start at the root and part folders with '/'.
#include "platform/file_uri.h"

#include <filesystem>
#include <system_error>

#include "platform/text.h"

namespace zelk::platform {

std::string PathOfUriPath(std::string_view uriPath) { return Utf8ToNarrow(uriPath); }

std::string UriPathOfPath(std::string_view path) { return NarrowToUtf8(path); }

// The links resolved as far as the path exists; a path that cannot be read is made absolute, or
// at least lexically normal.
std::string CanonicalPath(std::string_view path) {
  std::error_code error;
  const std::filesystem::path given{std::string(path)};
  std::filesystem::path normal = std::filesystem::weakly_canonical(given, error);
  if (error) normal = std::filesystem::absolute(given, error).lexically_normal();
  if (error) normal = given.lexically_normal();
  return normal.string();
}

}  // namespace zelk::platform

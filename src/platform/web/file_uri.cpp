// The page's files are its own, named by '/' paths with no links among them: a path is canonical
// once its "." and ".." are taken out.
#include "platform/file_uri.h"

#include <filesystem>

#include "platform/text.h"

namespace zelk::platform {

std::string PathOfUriPath(std::string_view uriPath) { return Utf8ToNarrow(uriPath); }

std::string UriPathOfPath(std::string_view path) { return NarrowToUtf8(path); }

std::string CanonicalPath(std::string_view path) {
  return std::filesystem::path(std::string(path)).lexically_normal().string();
}

}  // namespace zelk::platform

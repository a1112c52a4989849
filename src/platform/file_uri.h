// The system's side of file URIs: how a URI's path names a file here, and how a file's path is
// written in a URI; and when two paths name one file.
#pragma once

#include <string>
#include <string_view>

namespace zelk::platform {

// A file URI's path, "%XX" already decoded (UTF-8, from its '/'), as the system's narrow path.
std::string PathOfUriPath(std::string_view uriPath);

// An absolute path (narrow text) as a file URI's path before encoding: UTF-8, '/' between its
// folders and before its first.
std::string UriPathOfPath(std::string_view path);

// The canonical form of a path: equal for two names of one file, as far as the system tells.
std::string CanonicalPath(std::string_view path);

}  // namespace zelk::platform

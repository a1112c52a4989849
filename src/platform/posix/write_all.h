// Writing a whole block to a descriptor, across short writes and interruptions.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace zelk::platform::posix {

// Returns 0, or the errno of the write that failed.
inline int WriteAll(int fd, const void* bytes, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace zelk::platform::posix

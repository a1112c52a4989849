// The operating system's error numbers onto the I/O codes that failures carry.
#pragma once

#include <cerrno>

namespace zelk::platform::posix {

inline constexpr int NegativeSeekCode = 131;

constexpr int MapErrno(int error) {
  switch (error) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return 5;
    default:
      return error;
  }
}

}  // namespace zelk::platform::posix

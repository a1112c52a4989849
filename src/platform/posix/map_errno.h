// The one table from this platform's error numbers onto the I/O codes.
#pragma once

#include <cerrno>

#include "platform/io_code.h"

namespace zelk::platform::posix {

constexpr IOCode MapErrno(int error) {
  switch (error) {
    case 0:
      return IOCode::None;
    case ENOENT:
      return IOCode::FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return IOCode::PathNotFound;
    case EMFILE:
    case ENFILE:
      return IOCode::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return IOCode::AccessDenied;
    // Their own numbers (5, 100, 101, 106) would be read as other rows of the message table.
    case EIO:
      return IOCode::DeviceError;
    case ENETDOWN:
      return IOCode::NetworkDown;
    case ENETUNREACH:
      return IOCode::NetworkUnreachable;
    case EISCONN:
      return IOCode::AlreadyConnected;
    default:
      return static_cast<IOCode>(error);
  }
}

}  // namespace zelk::platform::posix

// The program file through open(2), lseek(2), fstat(2), read(2) and close(2).
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>

#include "platform/posix/error_codes.h"

namespace zelk::platform {
namespace {

// Positions and sizes are 32-bit quantities to the machine: larger files are cut off here.
constexpr std::int64_t kLargestSize = std::numeric_limits<std::int32_t>::max();

bool HasNul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

}  // namespace

bool IsExistingFile(std::string_view utf8Name) {
  if (HasNul(utf8Name)) return false;
  const std::string name(utf8Name);
  struct stat st{};
  return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

File::~File() {
  if (handle_ >= 0) ::close(handle_);
}

int File::Open(std::string_view utf8Name) {
  if (HasNul(utf8Name)) return 2;
  const std::string name(utf8Name);
  for (;;) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      handle_ = fd;
      return 0;
    }
    if (errno != EINTR) return posix::MapErrno(errno);
  }
}

SizeResult File::Position() {
  const off_t at = ::lseek(handle_, 0, SEEK_CUR);
  if (at < 0) return {0, posix::MapErrno(errno)};
  return {std::min<std::int64_t>(at, kLargestSize), 0};
}

SizeResult File::Size() {
  struct stat st{};
  if (::fstat(handle_, &st) != 0) return {0, posix::MapErrno(errno)};
  return {std::min<std::int64_t>(st.st_size, kLargestSize), 0};
}

CountResult File::Read(std::uint8_t* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(handle_, buffer, size);
    if (n >= 0) return {static_cast<std::size_t>(n), 0};
    if (errno != EINTR) return {0, posix::MapErrno(errno)};
  }
}

int File::Seek(std::int64_t byteOffset) {
  if (byteOffset < 0) return posix::NegativeSeekCode;
  if (::lseek(handle_, static_cast<off_t>(byteOffset), SEEK_SET) < 0) {
    return posix::MapErrno(errno);
  }
  return 0;
}

int File::Close() {
  const int fd = handle_;
  handle_ = -1;
  // On Linux the descriptor is gone even when close reports EINTR; retrying could close another.
  if (::close(fd) != 0 && errno != EINTR) return posix::MapErrno(errno);
  return 0;
}

}  // namespace zelk::platform

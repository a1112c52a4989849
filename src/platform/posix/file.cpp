// The program file through open(2), lseek(2), fstat(2), read(2) and close(2).
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/posix/file_system_kind.h"
#include "platform/posix/map_errno.h"
#include "platform/posix/write_all.h"
#include "platform/text.h"

namespace zelk::platform {
namespace {

// Positions and sizes are 32-bit quantities to the machine: larger files are cut off here.
constexpr std::int64_t kLargestSize = std::numeric_limits<std::int32_t>::max();

bool HasNul(std::u16string_view name) { return name.find(u'\0') != std::u16string_view::npos; }

int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

// The folder's listing decides: an entry of exactly the name's last component that is not a
// directory. An entry whose kind the listing does not tell counts as a file; the open then
// reports whatever keeps it from being used.
bool ListingShowsFile(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return false;  // these name folders
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (last == entry->d_name) {
      found = entry->d_type != DT_DIR;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

bool IsExistingFile(std::u16string_view name) {
  if (HasNul(name)) return false;
  const std::string path = WideToNarrow(name);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return false;
    default:
      // Refused for another reason (a folder that may be listed but not searched, a loop of
      // links, a failing disk): the name may still be there.
      return ListingShowsFile(path);
  }
}

std::optional<FileIdentity> IdentityOf(std::u16string_view name) {
  if (HasNul(name)) return std::nullopt;
  struct stat st {};
  if (::stat(WideToNarrow(name).c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<std::u16string> CreateTemporaryFile(std::string_view bytes) {
  const char* folder = std::getenv("TMPDIR");
  std::string path = folder != nullptr && *folder != '\0' ? folder : "/tmp";
  path += "/zelk-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return {{}, posix::MapErrno(errno)};
  int error = posix::WriteAll(fd, bytes.data(), bytes.size());
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    return {{}, posix::MapErrno(error)};
  }
  return {NarrowToWide(path)};
}

IOCode RemoveFile(std::u16string_view name) {
  if (HasNul(name)) return IOCode::FileNotFound;
  if (::unlink(WideToNarrow(name).c_str()) != 0) return posix::MapErrno(errno);
  return IOCode::None;
}

File::~File() {
  if (IsOpen()) ::close(Descriptor(handle_));
}

bool File::IsOpen() const { return handle_ != kNoHandle; }

IOCode File::Open(std::u16string_view name, Access access) {
  if (HasNul(name)) return IOCode::FileNotFound;
  const std::string path = WideToNarrow(name);
  const int flags = access == Access::Read ? O_RDONLY | O_NONBLOCK : O_RDWR;
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd >= 0) {
      // Only the open was not to wait: a read waits as on any descriptor.
      if ((flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      handle_ = fd;
      return IOCode::None;
    }
    if (errno != EINTR) return posix::MapErrno(errno);
  }
}

Result<std::int64_t> File::Position() {
  const off_t at = ::lseek(Descriptor(handle_), 0, SEEK_CUR);
  if (at < 0) return {0, posix::MapErrno(errno)};
  return {std::min<std::int64_t>(at, kLargestSize)};
}

Result<std::int64_t> File::Size() {
  struct stat st {};
  if (::fstat(Descriptor(handle_), &st) != 0) return {0, posix::MapErrno(errno)};
  return {std::min<std::int64_t>(st.st_size, kLargestSize)};
}

Result<std::size_t> File::Read(std::uint8_t* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(Descriptor(handle_), buffer, size);
    if (n >= 0) return {static_cast<std::size_t>(n)};
    if (errno != EINTR) return {0, posix::MapErrno(errno)};
  }
}

IOCode File::Seek(std::int64_t byteOffset) {
  if (byteOffset < 0) return IOCode::NegativeSeek;
  if (::lseek(Descriptor(handle_), static_cast<off_t>(byteOffset), SEEK_SET) < 0) {
    return posix::MapErrno(errno);
  }
  return IOCode::None;
}

IOCode File::Close() {
  const int fd = Descriptor(handle_);
  handle_ = kNoHandle;
  // On Linux the descriptor is gone even when close reports EINTR; retrying could close another.
  if (::close(fd) != 0 && errno != EINTR) return posix::MapErrno(errno);
  return IOCode::None;
}

Result<std::size_t> File::ReadAt(std::int64_t byteOffset, std::uint8_t* buffer, std::size_t size) {
  if (byteOffset < 0) return {0, IOCode::NegativeSeek};
  for (;;) {
    const ssize_t n = ::pread(Descriptor(handle_), buffer, size, static_cast<off_t>(byteOffset));
    if (n >= 0) return {static_cast<std::size_t>(n)};
    if (errno != EINTR) return {0, posix::MapErrno(errno)};
  }
}

FileKind File::Kind() {
  struct stat st {};
  struct statfs fs {};
  if (::fstat(Descriptor(handle_), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::fstatfs(Descriptor(handle_), &fs) != 0) {
    return FileKind::Unsized;
  }
  return posix::KindOfRegularFile(static_cast<std::uint32_t>(fs.f_type));
}

}  // namespace zelk::platform

// The input pipe as a FIFO in a folder of its own that only this user can enter.
#include "platform/input_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "platform/posix/map_errno.h"
#include "platform/posix/write_all.h"
#include "platform/standard_streams.h"

namespace zelk::platform {

Result<std::shared_ptr<InputPipe>> InputPipe::Create() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  folder += "/zelk-dbg-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) return {nullptr, posix::MapErrno(errno)};
  const std::string name = folder + "/input";
  if (::mkfifo(name.c_str(), 0600) != 0) {
    const int error = errno;
    ::rmdir(folder.c_str());
    return {nullptr, posix::MapErrno(error)};
  }
  std::shared_ptr<InputPipe> pipe(new InputPipe());
  pipe->name_ = name;
  pipe->folder_ = folder;
  return {std::move(pipe)};
}

InputPipe::~InputPipe() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  Discard();
}

void InputPipe::Discard() {
  ::unlink(name_.c_str());
  ::rmdir(folder_.c_str());
}

Result<std::size_t> InputPipe::Read(std::uint8_t* buffer, std::size_t size) {
  if (!connected_) {
    // Waits for the writer to open its end.
    int fd = -1;
    do {
      fd = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return {0, posix::MapErrno(errno)};
    handle_ = fd;
    connected_ = true;
    // Nobody else is to open it now.
    Discard();
  }
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    if (n >= 0) return {static_cast<std::size_t>(n)};
    if (errno != EINTR) return {0, posix::MapErrno(errno)};
  }
}

IOCode SendStandardInput(const std::string& pipeName) {
  int fd = -1;
  do {
    fd = ::open(pipeName.c_str(), O_WRONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return posix::MapErrno(errno);
  std::array<std::uint8_t, 4096> buffer{};
  IOCode code = IOCode::None;
  for (;;) {
    const Result<std::size_t> got = ReadStandardInput(buffer.data(), buffer.size());
    if (got.Code != IOCode::None || got.Value == 0) {
      code = got.Code;
      break;
    }
    if (const int error = posix::WriteAll(fd, buffer.data(), got.Value); error != 0) {
      code = posix::MapErrno(error);
      break;
    }
  }
  ::close(fd);
  return code;
}

std::string ExecutablePath() {
  std::array<char, 4096> path{};
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  return n <= 0 ? std::string() : std::string(path.data(), static_cast<std::size_t>(n));
}

}  // namespace zelk::platform

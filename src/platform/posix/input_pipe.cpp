// The input pipe as a FIFO in a folder of its own that only this user can enter.
#include "platform/input_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/map_errno.h"
#include "platform/posix/write_all.h"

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

Result<std::unique_ptr<PipeWriter>> PipeWriter::Open(const std::string& pipeName) {
  // Without waiting first: a FIFO whose reader is there opens at once, and what is no FIFO opens
  // too, neither created nor truncated, and is closed unwritten below. A FIFO whose reader has
  // not opened it yet answers ENXIO, and is then waited for.
  int fd = -1;
  for (const int wait : {O_NONBLOCK, 0}) {
    do {
      fd = ::open(pipeName.c_str(), O_WRONLY | O_CLOEXEC | wait);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != ENXIO) break;
  }
  if (fd < 0) return {nullptr, posix::MapErrno(errno)};
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) {
    ::close(fd);
    return {nullptr, IOCode::None};
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return {std::unique_ptr<PipeWriter>(new PipeWriter(fd))};
}

PipeWriter::~PipeWriter() { ::close(static_cast<int>(handle_)); }

IOCode PipeWriter::Write(const std::uint8_t* bytes, std::size_t size) {
  return posix::MapErrno(posix::WriteAll(static_cast<int>(handle_), bytes, size));
}

}  // namespace zelk::platform

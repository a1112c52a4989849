// Standard input and output through read(2) and write(2).
#include "platform/console_device.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/error_codes.h"
#include "platform/posix/write_all.h"

namespace zelk::platform {

ReadResult ReadStandardInput(std::uint8_t* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n >= 0) return {static_cast<std::size_t>(n), 0};
    // A signal that comes before any byte, such as a live view's change signal, can interrupt the
    // read; it is then made again, not reported.
    if (errno != EINTR) return {0, posix::MapErrno(errno)};
  }
}

int WriteStandardOutput(const std::uint8_t* bytes, std::size_t size) {
  // WriteAll's result is mapped on success too, so MapErrno must give 0 for 0.
  return posix::MapErrno(posix::WriteAll(STDOUT_FILENO, bytes, size));
}

OutputKind QueryStandardOutput() {
  struct stat st{};
  if (::fstat(STDOUT_FILENO, &st) != 0) return {posix::MapErrno(errno), false};
  return {0, S_ISCHR(st.st_mode)};
}

}  // namespace zelk::platform

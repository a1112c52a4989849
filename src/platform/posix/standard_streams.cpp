// Standard input and output through read(2) and write(2).
#include "platform/standard_streams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/map_errno.h"
#include "platform/posix/write_all.h"

namespace zelk::platform {

// Reads and writes go straight to descriptors 0 and 1, unbuffered here, and failures come back as
// I/O codes. A read that a signal interrupts before any byte arrives is started again, while a
// short read is returned as it is.
Result<std::size_t> ReadStandardInput(std::uint8_t* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n >= 0) return {static_cast<std::size_t>(n)};
    if (errno != EINTR) return {0, posix::MapErrno(errno)};
  }
}

IOCode WriteStandardOutput(const std::uint8_t* bytes, std::size_t size) {
  // WriteAll's 0 for success maps to IOCode::None.
  return posix::MapErrno(posix::WriteAll(STDOUT_FILENO, bytes, size));
}

Result<OutputKind> QueryStandardOutput() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0) return {OutputKind::FileOrPipe, posix::MapErrno(errno)};
  return {S_ISCHR(st.st_mode) ? OutputKind::CharacterDevice : OutputKind::FileOrPipe};
}

void SetBinaryMode(std::FILE*) {}

}  // namespace zelk::platform

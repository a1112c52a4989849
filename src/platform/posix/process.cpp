// Process start-up, standard error and the executable's own name and image.
#include "platform/process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "platform/posix/write_all.h"

namespace zelk::platform {
namespace {

std::array<bool, 3> closedAtStart{};

}  // namespace

void FailWritesInsteadOfSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void PrepareProcess() {
  FailWritesInsteadOfSignals();
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closedAtStart[static_cast<std::size_t>(fd)] = true;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

bool WasClosedAtStart(StandardStream stream) {
  return closedAtStart[static_cast<std::size_t>(stream)];
}

void WriteStandardError(std::string_view bytes) {
  if (WasClosedAtStart(StandardStream::Error)) return;
  posix::WriteAll(STDERR_FILENO, bytes.data(), bytes.size());
}

std::string ModuleName() {
  const std::string full = ExecutablePath();
  if (full.empty()) return "zelk";
  const std::size_t slash = full.rfind('/');
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

std::string ExecutablePath() {
  std::array<char, 4096> path{};
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  return n <= 0 ? std::string() : std::string(path.data(), static_cast<std::size_t>(n));
}

std::uint32_t ImageOffset(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fbase == nullptr) return 0;
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  const auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  return static_cast<std::uint32_t>(at - base);
}

}  // namespace zelk::platform

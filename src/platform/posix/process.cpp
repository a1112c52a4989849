// Process start-up, standard error, the executable's own name and image, huge pages, the
// processors, the parent's end, the temporary folder in memory, and the temporary files that an
// ending signal removes.
#include "platform/process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/magic.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "platform/posix/write_all.h"

namespace zelk::platform {
namespace {

// Start-up notes in closedAtStart which of descriptors 0 to 2 were closed and tries to fill each
// gap with /dev/null; later queries and error writes go by that record. Until PrepareProcess has
// run, every stream counts as open. The executable's name and code offsets come from /proc and the
// dynamic linker.
std::array<bool, 3> closedAtStart{};

// The temporary files of this process, which an ending signal removes before the process ends
// as the signal would have it: the handler reads only these fixed slots.
struct Guarded {
  volatile sig_atomic_t Used = 0;
  volatile pid_t Owner = 0;  // a worker forked from the process that made it removes nothing
  std::array<char, PATH_MAX> Path{};
};
constexpr std::array kEndingSignals{SIGTERM, SIGINT, SIGHUP, SIGQUIT};
std::array<Guarded, 16> guarded;
std::array<struct sigaction, kEndingSignals.size()> before{};
bool installed = false;

void RemoveGuarded(int number) {
  const pid_t self = ::getpid();
  for (Guarded& slot : guarded) {
    if (slot.Used != 0 && slot.Owner == self) ::unlink(slot.Path.data());
  }
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (kEndingSignals[i] == number) ::sigaction(number, &before[i], nullptr);
  }
  ::raise(number);
}

// Installs the handler over the actions the process started with, unless it ignores the signal.
void InstallOnce() {
  if (installed) return;
  installed = true;
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    ::sigaction(kEndingSignals[i], nullptr, &before[i]);
    if (before[i].sa_handler != SIG_DFL || (before[i].sa_flags & SA_SIGINFO) != 0) continue;
    struct sigaction action {};
    action.sa_handler = RemoveGuarded;
    sigemptyset(&action.sa_mask);
    for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(kEndingSignals[i], &action, nullptr);
  }
}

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
    // open takes the lowest free number: with 0 open and 1 closed it returns 1 itself, which must
    // then stay open.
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

// The posix build is Linux's: elsewhere /proc/self/exe is missing and the name is empty.
std::string LinuxExecutablePath() { return ExecutablePath(); }

std::uint32_t ImageOffset(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fbase == nullptr) return 0;
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  const auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  // Independent of where the image was loaded: 0x5120 in an image at 0x5000 gives 0x120.
  return static_cast<std::uint32_t>(at - base);
}

void PreferHugePages(void* memory, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  static_cast<void>(memory);
  static_cast<void>(size);
#endif
}

unsigned AvailableProcessors() {
#ifdef __linux__
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

bool SignalAtParentEnd(int number, void (*handler)(int)) {
#ifdef __linux__
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(number, &action, nullptr);
  ::prctl(PR_SET_PDEATHSIG, number);
  return true;
#else
  static_cast<void>(number);
  static_cast<void>(handler);
  return false;
#endif
}

std::string MemoryTemporaryFolder(std::uint64_t room) {
#ifdef __linux__
  struct statfs shm {};
  if (::statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC &&
      static_cast<std::uint64_t>(shm.f_bavail) * static_cast<std::uint64_t>(shm.f_bsize) >= room &&
      ::access("/dev/shm", W_OK | X_OK) == 0) {
    return "/dev/shm";
  }
#else
  static_cast<void>(room);
#endif
  return {};
}

int GuardTemporaryFile(std::string_view name) {
  if (name.size() >= PATH_MAX) return -1;
  InstallOnce();
  for (std::size_t i = 0; i < guarded.size(); ++i) {
    if (guarded[i].Used != 0) continue;
    // The name whole before the slot is marked used: the handler never reads half of it.
    std::memcpy(guarded[i].Path.data(), name.data(), name.size());
    guarded[i].Path[name.size()] = '\0';
    guarded[i].Owner = ::getpid();
    std::atomic_signal_fence(std::memory_order_release);
    guarded[i].Used = 1;
    return static_cast<int>(i);
  }
  return -1;
}

void UnguardTemporaryFile(int slot) {
  if (slot >= 0) guarded[static_cast<std::size_t>(slot)].Used = 0;
}

}  // namespace zelk::platform

// The live view through a shared mmap(2), an inotify(7) watch that raises SIGIO, and a SIGBUS
// handler that turns a read past a new end of file into a page of zeros.
#include "platform/live_mapping.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>

namespace zelk::platform {
namespace {

// What the handlers need, set before they are installed. One view at a time in a process.
volatile std::sig_atomic_t changed = 1;
volatile std::sig_atomic_t patched = 0;  // a page of the view was replaced by zeros
std::uintptr_t viewStart = 0;
std::uintptr_t viewEnd = 0;
std::uintptr_t pageSize = 4096;
struct sigaction previousBus {};
struct sigaction previousIo {};
bool active = false;

std::size_t ViewLength() { return static_cast<std::size_t>(LiveMapping::kReach) + pageSize; }

void OnChange(int, siginfo_t*, void*) { changed = 1; }

// A read of the view past the file's end. The page becomes zeros, so that the read completes,
// and the reader is told to ask the file. A fault anywhere else is none of this handler's
// business: with the previous handler back, it happens again and takes its usual course.
void OnBusError(int, siginfo_t* info, void*) {
  const int savedErrno = errno;
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (at < viewStart || at >= viewEnd ||
      ::mmap(reinterpret_cast<void*>(at & ~(pageSize - 1)), pageSize, PROT_READ,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
    ::sigaction(SIGBUS, &previousBus, nullptr);
  } else {
    patched = 1;
    changed = 1;
  }
  errno = savedErrno;
}

bool Install(int signal, void (*handler)(int, siginfo_t*, void*), int flags,
             struct sigaction* previous) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO | flags;
  sigemptyset(&action.sa_mask);
  return ::sigaction(signal, &action, previous) == 0;
}

// Readiness of the watch as a signal to this process.
bool SignalOnReadiness(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags != -1 && ::fcntl(fd, F_SETOWN, ::getpid()) == 0 &&
         ::fcntl(fd, F_SETFL, flags | O_ASYNC | O_NONBLOCK) == 0;
}

void Drain(int fd) {
  alignas(inotify_event) std::array<char, 4096> events;
  for (;;) {
    const ssize_t n = ::read(fd, events.data(), events.size());
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    return;  // EAGAIN: the next event signals again
  }
}

}  // namespace

const volatile std::sig_atomic_t LiveMapping::kAlwaysChanged = 1;

bool LiveMapping::Open(File& file) {
  if (active) return false;
  const int fd = static_cast<int>(file.NativeHandle());
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page > 0) pageSize = static_cast<std::uintptr_t>(page);

  void* view = ::mmap(nullptr, ViewLength(), PROT_READ, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return false;
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The watch names the open file itself, not whatever its name names by now.
  std::array<char, 32> self{};
  std::snprintf(self.data(), self.size(), "/proc/self/fd/%d", fd);
  if (watch < 0 || ::inotify_add_watch(watch, self.data(), IN_MODIFY) < 0) {
    if (watch >= 0) ::close(watch);
    ::munmap(view, ViewLength());
    return false;
  }

  viewStart = reinterpret_cast<std::uintptr_t>(view);
  viewEnd = viewStart + ViewLength();
  changed = 1;
  patched = 0;
  if (!Install(SIGBUS, OnBusError, 0, &previousBus)) {
    ::close(watch);
    ::munmap(view, ViewLength());
    return false;
  }
  // Console reads and writes go on undisturbed by the signal.
  if (!Install(SIGIO, OnChange, SA_RESTART, &previousIo) || !SignalOnReadiness(watch)) {
    ::close(watch);
    ::sigaction(SIGIO, &previousIo, nullptr);
    ::sigaction(SIGBUS, &previousBus, nullptr);
    ::munmap(view, ViewLength());
    return false;
  }
  active = true;
  bytes_ = static_cast<const std::uint8_t*>(view);
  changed_ = &changed;
  file_ = &file;
  watch_ = watch;
  return true;
}

void LiveMapping::Close() {
  if (!IsOpen()) return;
  ::close(static_cast<int>(watch_));
  // A signal already on its way is discarded with the handler.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGIO, &ignore, nullptr);
  ::sigaction(SIGIO, &previousIo, nullptr);
  ::munmap(const_cast<std::uint8_t*>(bytes_), ViewLength());
  ::sigaction(SIGBUS, &previousBus, nullptr);
  viewStart = viewEnd = 0;
  active = false;
  bytes_ = nullptr;
  changed_ = &kAlwaysChanged;
  file_ = nullptr;
  watch_ = -1;
}

Result<std::int64_t> LiveMapping::Refresh() {
  // Lowered first: a change from here on raises it again.
  changed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  Drain(static_cast<int>(watch_));
  if (patched != 0) {
    patched = 0;
    // The file's pages back where zeros stood in; a page still past the end faults again.
    void* view = const_cast<std::uint8_t*>(bytes_);
    if (::mmap(view, ViewLength(), PROT_READ, MAP_SHARED | MAP_FIXED,
               static_cast<int>(file_->NativeHandle()), 0) == MAP_FAILED) {
      File* file = file_;
      Close();
      return file->Size();
    }
  }
  return file_->Size();
}

}  // namespace zelk::platform

// The live view through a shared mmap(2), an inotify(7) watch that raises SIGIO, and a SIGBUS
// handler that turns a read past a new end of file into a page of zeros. Both signals are the
// kernel's for the view alone: one that a process sends goes where it would have gone without it.
#include "platform/live_mapping.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>

namespace zelk::platform {
namespace {

// What the handlers need, set before they are installed. One view at a time in a process.
volatile std::sig_atomic_t changed = 1;
volatile std::sig_atomic_t patched = 0;  // a page of the view was replaced by zeros
// A signal that a process sent while the mask the view found blocked it: it is left pending
// again when that mask comes back.
volatile std::sig_atomic_t heldBus = 0;
volatile std::sig_atomic_t heldIo = 0;
std::uintptr_t viewStart = 0;
std::uintptr_t viewEnd = 0;
std::uintptr_t pageSize = 4096;
struct sigaction previousBus {};
struct sigaction previousIo {};
sigset_t previousMask;
bool active = false;

// Room beyond what the file holds, so that appends seldom need the view to grow.
constexpr std::int64_t kRoom = std::int64_t{1} << 20;

// The length of a view of a file of `size` bytes: whole pages with the room after them, and never
// more than the reach and one page (for a record that straddles the reach's end).
std::size_t SpanFor(std::int64_t size) {
  const auto page = static_cast<std::int64_t>(pageSize);
  const std::int64_t wanted = std::min(size + kRoom, LiveMapping::kReach + page);
  return static_cast<std::size_t>((wanted + page - 1) / page * page);
}

// kill(2), sigqueue(3), tgkill(2): a process's signal, not the kernel's for the view.
bool SentByAProcess(const siginfo_t* info) { return info->si_code <= 0; }

// The signal taken as the process would have taken it without the view.
void PassOn(int signal, const struct sigaction& previous, siginfo_t* info, void* context,
            volatile std::sig_atomic_t& held) {
  if (sigismember(&previousMask, signal) == 1) {
    held = 1;
  } else if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler == SIG_DFL) {
    // Both signals end the process by default: it comes again, unhandled, once this returns.
    ::sigaction(signal, &previous, nullptr);
    ::raise(signal);
  } else if (previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
  }
}

void OnChange(int signal, siginfo_t* info, void* context) {
  if (SentByAProcess(info)) {
    const int savedErrno = errno;
    PassOn(signal, previousIo, info, context, heldIo);
    errno = savedErrno;
    return;
  }
  changed = 1;
}

// A read of the view past the file's end. The page becomes zeros, so that the read completes,
// and the reader is told to ask the file. A fault anywhere else is none of this handler's
// business: with the previous handler back, it happens again and takes its usual course.
void OnBusError(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (SentByAProcess(info)) {
    PassOn(signal, previousBus, info, context, heldBus);
  } else if (at < viewStart || at >= viewEnd ||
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

// The process's one inotify instance, made for the first view and kept: the close of an
// instance waits for the kernel (milliseconds), which a process that opens views one after
// another, as a grader does, would pay at every one. A view adds its watch and removes it.
int watcher = -1;
pid_t watcherOwner = 0;

int Watcher() {
  const pid_t self = ::getpid();
  if (watcher >= 0 && watcherOwner == self) return watcher;
  if (watcher >= 0) {
    // Inherited through a fork: the instance is the parent's too, and signals the parent, whose
    // SIGIO may be back at its default by then (the end of the process). The parent keeps it.
    ::close(watcher);
    watcher = -1;
  }
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return -1;
  // With no watch yet it has nothing to signal.
  if (!SignalOnReadiness(fd)) {
    ::close(fd);
    return -1;
  }
  watcher = fd;
  watcherOwner = self;
  return fd;
}

}  // namespace

const volatile std::sig_atomic_t LiveMapping::kAlwaysChanged = 1;

bool LiveMapping::Open(File& file) {
  if (active) return false;
  const int fd = static_cast<int>(file.NativeHandle());
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page > 0) pageSize = static_cast<std::uintptr_t>(page);

  // A signal of the view's own that is pending already, blocked, would be taken for the view's
  // once unblocked: the file is then read without a view.
  sigset_t needed;
  sigset_t pending;
  sigemptyset(&needed);
  sigaddset(&needed, SIGIO);
  sigaddset(&needed, SIGBUS);
  if (::sigpending(&pending) != 0 || sigismember(&pending, SIGIO) == 1 ||
      sigismember(&pending, SIGBUS) == 1) {
    return false;
  }
  const Result<std::int64_t> size = file.Size();
  if (size.Code != IOCode::None) return false;
  const int instance = Watcher();
  if (instance < 0) return false;
  const std::size_t length = SpanFor(size.Value);
  void* view = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return false;

  viewStart = reinterpret_cast<std::uintptr_t>(view);
  viewEnd = viewStart + length;
  changed = 1;
  patched = 0;
  heldBus = 0;
  heldIo = 0;
  if (::sigprocmask(SIG_BLOCK, nullptr, &previousMask) != 0 ||
      !Install(SIGBUS, OnBusError, 0, &previousBus)) {
    ::munmap(view, length);
    return false;
  }
  // Console reads and writes go on undisturbed by the signal. Whatever mask the process
  // inherited, the view's signals must reach it while the view is open. The watch comes last,
  // with its handler in place: it names the open file itself, not whatever its name names by
  // now. Changed() is raised already, so a change before the watch is taken in all the same.
  std::array<char, 32> self{};
  std::snprintf(self.data(), self.size(), "/proc/self/fd/%d", fd);
  const bool handled = Install(SIGIO, OnChange, SA_RESTART, &previousIo);
  const int watch = handled && ::sigprocmask(SIG_UNBLOCK, &needed, nullptr) == 0
                        ? ::inotify_add_watch(instance, self.data(), IN_MODIFY)
                        : -1;
  if (watch < 0) {
    if (handled) ::sigaction(SIGIO, &previousIo, nullptr);
    ::sigaction(SIGBUS, &previousBus, nullptr);
    ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);
    ::munmap(view, length);
    return false;
  }
  active = true;
  bytes_ = static_cast<const std::uint8_t*>(view);
  length_ = static_cast<std::int64_t>(length);
  changed_ = &changed;
  file_ = &file;
  watch_ = watch;
  return true;
}

void LiveMapping::Close() {
  if (!IsOpen()) return;
  // The watch's end is an event too (IN_IGNORED), which signals at once: to the view's handler,
  // or, where the signal is blocked, left pending. Its event is read with whatever else is
  // queued, and any signal already on its way is discarded with the handler.
  ::inotify_rm_watch(watcher, static_cast<int>(watch_));
  Drain(watcher);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGIO, &ignore, nullptr);
  ::sigaction(SIGIO, &previousIo, nullptr);
  ::munmap(const_cast<std::uint8_t*>(bytes_), static_cast<std::size_t>(length_));
  ::sigaction(SIGBUS, &previousBus, nullptr);
  ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);
  // Blocked again: pending, as they would have been all along without the view.
  if (heldIo != 0) ::raise(SIGIO);
  if (heldBus != 0) ::raise(SIGBUS);
  heldBus = 0;
  heldIo = 0;
  viewStart = viewEnd = 0;
  active = false;
  Forget();
}

void LiveMapping::Release(std::int64_t offset, std::int64_t length) {
  if (bytes_ == nullptr || offset < 0 || offset >= length_ || length <= 0) return;
  // A shared mapping's pages come back from the page cache at the next read: nothing is lost,
  // and a failure only leaves them where they were.
  ::madvise(const_cast<std::uint8_t*>(bytes_) + offset,
            static_cast<std::size_t>(std::min(length, length_ - offset)), MADV_DONTNEED);
}

Result<std::int64_t> LiveMapping::Refresh() {
  // Lowered first: a change from here on raises it again.
  changed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  Drain(watcher);
  if (patched != 0) {
    patched = 0;
    // The file's pages back where zeros stood in; a page still past the end faults again.
    void* view = const_cast<std::uint8_t*>(bytes_);
    if (::mmap(view, static_cast<std::size_t>(length_), PROT_READ, MAP_SHARED | MAP_FIXED,
               static_cast<int>(file_->NativeHandle()), 0) == MAP_FAILED) {
      File* file = file_;
      Close();
      return file->Size();
    }
  }
  const Result<std::int64_t> size = file_->Size();
  // Grown past the view: a longer one where there is room, or else the bytes past it are read
  // from the file.
  const std::size_t length = SpanFor(size.Value);
  if (size.Code == IOCode::None && static_cast<std::int64_t>(length) > length_) {
    void* view = ::mremap(const_cast<std::uint8_t*>(bytes_), static_cast<std::size_t>(length_),
                          length, MREMAP_MAYMOVE);
    if (view != MAP_FAILED) {
      bytes_ = static_cast<const std::uint8_t*>(view);
      length_ = static_cast<std::int64_t>(length);
      viewStart = reinterpret_cast<std::uintptr_t>(view);
      viewEnd = viewStart + length;
    }
  }
  return size;
}

}  // namespace zelk::platform

// A read-only view of an open regular file that stays live without a request per read.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "platform/file.h"
#include "platform/io_code.h"

namespace zelk::platform {

// Whether a view's bytes change only with Changed() raised first, and never while this process
// runs anything of its own: the page's files, which the page writes between two calls into the
// module. A form decoded from the view while Changed() is down then stays the file's until it
// rises, and needs no look at the flag but after what the run calls out to.
#if defined(__EMSCRIPTEN__)
inline constexpr bool kViewHoldsStill = true;
#else
inline constexpr bool kViewHoldsStill = false;
#endif

// The view shares the file's page cache, so every write by any process, through write() or its
// own shared mapping, shows in it at once. What the view cannot show, a change of the file's size,
// raises Changed() until the next Refresh(): a watch on the file delivers each change as a signal.
// Reading the view past the file's end never kills the process: the page reads as zeros and
// Changed() is raised, so that the reader asks the file itself. Changed() is raised before the
// call that changed the file returns in the process that made it, so whatever this process
// learns of the change afterwards, it finds Changed() raised. The view spans what the file holds
// with room to grow, and grows at a refresh, so that it costs a program under an address-space
// limit little room. A signal that the kernel did not raise for the view acts as it would without
// one, and the view's signals are unblocked while it is open.
class LiveMapping {
 public:
  // Every byte that a non-negative 32-bit position can name, and then some: the most a view spans.
  static constexpr std::int64_t kReach = std::int64_t{1} << 31;

  LiveMapping() = default;
  LiveMapping(const LiveMapping&) = delete;
  LiveMapping& operator=(const LiveMapping&) = delete;
  ~LiveMapping() { Close(); }

  // Maps and watches the file. False when the platform or the moment does not allow it (one view
  // at a time in a process, no watch left, the mapping refused); nothing is left behind then.
  bool Open(File& file);
  // Unwatches, unmaps and puts back the signal handlers as they were.
  void Close();
  bool IsOpen() const { return bytes_ != nullptr; }

  // The file's bytes from offset 0; valid below Length(), meaningful below the size Refresh gave.
  const std::uint8_t* Bytes() const { return bytes_; }
  std::int64_t Length() const { return length_; }
  bool Changed() const { return *changed_ != 0; }
  // The flag behind Changed(), for a reader that keeps it at hand; it moves at Open and Close.
  const volatile std::sig_atomic_t* ChangedFlag() const { return changed_; }
  // Lets the system take back the view's pages in [offset, offset + length) (offset a multiple of
  // the page size), for a reader that has moved on: a later read there finds the file's bytes as
  // before, from the page cache.
  void Release(std::int64_t offset, std::int64_t length);
  // Lowers Changed() and takes in what happened since: gives the file's size now (cut to
  // 2^31 - 1, as File::Size does), and grows the view to span it where there is room. When the
  // view cannot be kept, it is closed and the caller reads the file itself from then on.
  Result<std::int64_t> Refresh();

 private:
  static const volatile std::sig_atomic_t kAlwaysChanged;

  // Back to the state of a view never opened, once the platform has let go of it.
  void Forget() {
    bytes_ = nullptr;
    length_ = 0;
    changed_ = &kAlwaysChanged;
    file_ = nullptr;
    watch_ = -1;
  }

  const std::uint8_t* bytes_ = nullptr;
  std::int64_t length_ = 0;
  const volatile std::sig_atomic_t* changed_ = &kAlwaysChanged;
  File* file_ = nullptr;
  std::intptr_t watch_ = -1;
};

}  // namespace zelk::platform

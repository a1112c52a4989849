// How a run fetches its records from the program file.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace zelk::machine {

enum class FetchPolicy {
  Automatic,  // chosen at the open from what the file is; what the interpreter uses
  // Pinned, for tests and benchmarks only (an unsized file still gets the reference):
  Mapped,     // a live view, no request per fetch (falls back to ReadAt if no view can be made)
  ReadAt,     // one positioned read per fetch
  Reference,  // position, size and read asked of the operating system at every cycle
};

// Where the automatic choice is the view, the run starts on positioned reads and makes the view
// after this many cycles: making and closing a view costs about as much as this many positioned
// reads, most with the size asked after them (some 0.1 ms), so a run never pays much more than
// twice what either way alone would cost it, and a one-record run pays nothing for the view.
inline constexpr std::int32_t CyclesBeforeView = 120;

// The automatic choice: a live view where only this machine changes the file, a positioned read
// where another machine may, the reference where the system's size of the file is not what a
// read finds (devices, pipes, pseudo file systems).
constexpr FetchPolicy ChooseFetchPolicy(platform::FileKind kind) {
  switch (kind) {
    case platform::FileKind::LocalRegular:
      return FetchPolicy::Mapped;
    case platform::FileKind::OtherRegular:
      return FetchPolicy::ReadAt;
    case platform::FileKind::Unsized:
      break;
  }
  return FetchPolicy::Reference;
}

// The path a run takes: the pinned one, or the automatic choice. Only the reference, which asks
// for the size, is exact for an unsized file, whatever is pinned.
constexpr FetchPolicy ResolveFetchPolicy(FetchPolicy pinned, platform::FileKind kind) {
  const FetchPolicy chosen = ChooseFetchPolicy(kind);
  return pinned == FetchPolicy::Automatic || chosen == FetchPolicy::Reference ? chosen : pinned;
}

}  // namespace zelk::machine

// How a run fetches its records from the program file.
#pragma once

#include "platform/file.h"

namespace zelk::machine {

enum class FetchPolicy {
  Automatic,  // chosen at the open from what the file is; what the interpreter uses
  // Pinned, for tests and benchmarks only (an unsized file still gets the reference):
  Mapped,     // a live view, no request per fetch (falls back to ReadAt if no view can be made)
  ReadAt,     // one positioned read per fetch
  Reference,  // position, size and read asked of the operating system at every cycle
};

// The automatic choice: a live view where only this machine changes the file, a positioned read
// where another machine may, the reference where the system's size of the file is not what a
// read finds (devices, pipes, pseudo file systems). It never fails a run.
FetchPolicy ChooseFetchPolicy(platform::File& file);

}  // namespace zelk::machine

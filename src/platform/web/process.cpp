// The page's process: nothing to prepare, no streams closed at start, standard error the
// browser's (or node's) console, and no code addresses: WebAssembly code has none to take.
#include "platform/process.h"

#include <cstdio>

namespace zelk::platform {

void FailWritesInsteadOfSignals() {}

void PrepareProcess() {}

bool WasClosedAtStart(StandardStream) { return false; }

void WriteStandardError(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

std::string ModuleName() { return "zelk"; }

std::uint32_t ImageOffset(const void*) { return 0; }

}  // namespace zelk::platform

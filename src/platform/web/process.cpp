// The page's process: nothing to prepare, no streams closed at start, standard error the
// browser's (or node's) console, no executable file, no code addresses (WebAssembly code has none
// to take), one flat memory, one processor, no parent, no folders, and no signals that end it.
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

std::string ExecutablePath() { return {}; }

std::string LinuxExecutablePath() { return {}; }

std::uint32_t ImageOffset(const void*) { return 0; }

void PreferHugePages(void*, std::size_t) {}

unsigned AvailableProcessors() { return 1; }

bool SignalAtParentEnd(int, void (*)(int)) { return false; }

std::string MemoryTemporaryFolder(std::uint64_t) { return {}; }

int GuardTemporaryFile(std::string_view) { return -1; }
void UnguardTemporaryFile(int) {}

}  // namespace zelk::platform

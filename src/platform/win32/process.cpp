// Process start-up, standard error, the executable's own name and image, and the processors.
#include "platform/process.h"

#include <algorithm>
#include <array>
#include <string>
#include <thread>

#include "platform/text.h"
#include "platform/win32/win32_api.h"

namespace zelk::platform {
namespace {

std::array<bool, 3> closedAtStart{};

constexpr std::array<DWORD, 3> kStandardHandles = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
                                                   STD_ERROR_HANDLE};

}  // namespace

// A missing standard handle is no number that a later open could take, so there is nothing to
// reserve; a write to a pipe whose reader has gone fails with an error here anyway.
// Failed writes are reported as errors here already: there are no such signals.
void FailWritesInsteadOfSignals() {}

void PrepareProcess() {
  for (std::size_t i = 0; i < kStandardHandles.size(); ++i) {
    const HANDLE handle = ::GetStdHandle(kStandardHandles[i]);
    closedAtStart[i] = handle == nullptr || handle == INVALID_HANDLE_VALUE;
  }
}

bool WasClosedAtStart(StandardStream stream) {
  return closedAtStart[static_cast<std::size_t>(stream)];
}

void WriteStandardError(std::string_view bytes) {
  if (WasClosedAtStart(StandardStream::Error)) return;
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    bytes.remove_prefix(written);
  }
}

namespace {

// The executable's full name; empty when it cannot be told.
std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

// In the OEM code page, the last-resort report's own, which is the only place that shows it.
std::string ModuleName() {
  const std::wstring path = ModulePath();
  if (path.empty()) return "zelk.exe";
  const std::size_t slash = path.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  return WideToOem(std::u16string(name.begin(), name.end()));
}

std::string ExecutablePath() {
  const std::wstring path = ModulePath();
  return WideToNarrow(std::u16string(path.begin(), path.end()));
}

// A Windows program, which no Linux machine runs.
std::string LinuxExecutablePath() { return {}; }

std::uint32_t ImageOffset(const void* address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return 0;
  }
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  const auto base = reinterpret_cast<std::uintptr_t>(module);
  return static_cast<std::uint32_t>(at - base);
}

// Nothing to ask for: a block's pages are the system's choice.
void PreferHugePages(void*, std::size_t) {}

unsigned AvailableProcessors() { return std::max(1u, std::thread::hardware_concurrency()); }

// No system request tells a process of its parent's end.
bool SignalAtParentEnd(int, void (*)(int)) { return false; }

// No file system of the system's own is held in memory.
std::string MemoryTemporaryFolder(std::uint64_t) { return {}; }

// Windows ends a process without a handler of ours: the owner's cleanup is the only one.
int GuardTemporaryFile(std::string_view) { return -1; }
void UnguardTemporaryFile(int) {}

}  // namespace zelk::platform

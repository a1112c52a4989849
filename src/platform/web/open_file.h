// What a File's handle stands for on the page, for the platform's own use (its live view).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/web/memory_files.h"

namespace zelk::platform::web {

// The file, which outlives its name, and the position in it.
struct OpenFile {
  std::shared_ptr<MemoryFile> File;
  std::int64_t Position = 0;
};

inline OpenFile& Opened(std::intptr_t handle) { return *reinterpret_cast<OpenFile*>(handle); }

}  // namespace zelk::platform::web

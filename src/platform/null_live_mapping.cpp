// No live view, for the platforms that give none (Windows): every fetch is a positioned read.
// On Windows a view of the file would keep every other process from shortening it (its end
// cannot be set below a mapped range while the view exists). The page has a view of its own over
// its in-memory files (web/live_mapping.cpp).
#include "platform/live_mapping.h"

namespace zelk::platform {

const volatile std::sig_atomic_t LiveMapping::kAlwaysChanged = 1;

bool LiveMapping::Open(File&) { return false; }

void LiveMapping::Close() {}

// Never open, so never asked; the file's own size is the honest answer all the same.
Result<std::int64_t> LiveMapping::Refresh() {
  if (file_ == nullptr) return {0, IOCode::None};
  return file_->Size();
}

void LiveMapping::Release(std::int64_t, std::int64_t) {}

}  // namespace zelk::platform

// The live view of one of the page's files: the file's content in memory as it stands, held
// while the view shows it. Every write to the file raises the view's flag, so that the next
// fetch takes in the new content; the page runs one thread, so nothing changes during a fetch.
#include "platform/live_mapping.h"

#include <algorithm>
#include <limits>

#include "platform/web/open_file.h"

namespace zelk::platform {
namespace {

// What the view holds on to: the file, the content it shows, and the flag a write raises.
struct Watch {
  std::shared_ptr<web::MemoryFile> File;
  web::MemoryContent Shown;
  volatile std::sig_atomic_t Changed = 0;
};

Watch& Watched(std::intptr_t watch) { return *reinterpret_cast<Watch*>(watch); }

}  // namespace

const volatile std::sig_atomic_t LiveMapping::kAlwaysChanged = 1;

bool LiveMapping::Open(File& file) {
  if (IsOpen() || !file.IsOpen()) return false;
  auto* watch = new Watch{web::Opened(file.NativeHandle()).File, nullptr};
  watch->File->Watchers.push_back(&watch->Changed);
  file_ = &file;
  watch_ = reinterpret_cast<std::intptr_t>(watch);
  changed_ = &watch->Changed;
  Refresh();
  return true;
}

void LiveMapping::Close() {
  if (!IsOpen()) return;
  Watch* watch = &Watched(watch_);
  auto& watchers = watch->File->Watchers;
  watchers.erase(std::find(watchers.begin(), watchers.end(), &watch->Changed));
  delete watch;
  Forget();
}

Result<std::int64_t> LiveMapping::Refresh() {
  if (watch_ == -1) return {0, IOCode::None};
  Watch& watch = Watched(watch_);
  watch.Changed = 0;
  watch.Shown = watch.File->Content;
  // An empty file is still a view: a pointer that is never read below its length of 0.
  static constexpr std::uint8_t kNothing = 0;
  bytes_ = watch.Shown->empty() ? &kNothing : watch.Shown->data();
  length_ = std::min<std::int64_t>(static_cast<std::int64_t>(watch.Shown->size()),
                                   std::numeric_limits<std::int32_t>::max());
  return {length_};
}

// The page's files are memory already: there is nothing to give back.
void LiveMapping::Release(std::int64_t, std::int64_t) {}

}  // namespace zelk::platform

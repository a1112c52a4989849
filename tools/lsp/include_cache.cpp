// The file is described after it is read, never before: a reader that finds nothing (the fuzz
// target's, a missing file) costs no more than its own attempt.
#include "lsp/include_cache.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "platform/file_system_path.h"
#include "platform/text.h"

namespace zelk::lsp {
namespace {

namespace fs = std::filesystem;

// Longer than the coarsest clock of a file system in use (FAT's two seconds): a file modified
// more recently may be modified again unseen, under the same time.
constexpr auto kSettled = std::chrono::seconds(3);

}  // namespace

IncludeCache::IncludeCache(assembler::FileReader read) : read_(std::move(read)) {}

std::optional<IncludeCache::Stamp> IncludeCache::StampOf(const std::string& path) {
  const std::u16string wide = platform::NarrowToWide(path);
  const std::optional<platform::FileIdentity> identity = platform::IdentityOf(wide);
  if (!identity) return std::nullopt;
  const fs::path name = platform::FileSystemPath(path);
  std::error_code error;
  if (!fs::is_regular_file(name, error)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(name, error);
  if (error) return std::nullopt;
  const fs::file_time_type modified = fs::last_write_time(name, error);
  if (error) return std::nullopt;
  return Stamp{*identity, size, modified};
}

assembler::FileText IncludeCache::Read(const std::string& path) {
  if (auto kept = entries_.find(path); kept != entries_.end()) {
    if (StampOf(path) == kept->second.When) {
      kept->second.Used = true;
      return kept->second.Text;
    }
    entries_.erase(kept);
  }
  const fs::file_time_type started = fs::file_time_type::clock::now();
  assembler::FileText file = read_(path);
  if (!file.Ok) return file;
  // Described after the read: a change since it began leaves a time too recent to trust, or a
  // size other than the text's.
  const std::optional<Stamp> stamp = StampOf(path);
  if (stamp && stamp->Size == file.Text.size() && stamp->Modified + kSettled < started) {
    entries_.insert_or_assign(path, Entry{*stamp, file, true});
  }
  return file;
}

void IncludeCache::Sweep() {
  std::erase_if(entries_, [](const auto& entry) { return !entry.second.Used; });
  for (auto& [path, entry] : entries_) entry.Used = false;
}

}  // namespace zelk::lsp

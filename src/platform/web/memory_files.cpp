// The page's files by name. The page runs one thread: no lock.
#include "platform/web/memory_files.h"

#include <map>

namespace zelk::platform::web {
namespace {

// Holds named byte contents in one map that lives from its first use on. A write swaps a fresh
// content into the name's entry before it raises the flags of that file's watchers. Names map to
// shared pointers, so erasing a name drops only the map's own hold on its file.
std::map<std::string, std::shared_ptr<MemoryFile>, std::less<>>& Files() {
  static std::map<std::string, std::shared_ptr<MemoryFile>, std::less<>> files;
  return files;
}

std::uint64_t nextIndex = 1;

}  // namespace

void WriteMemoryFile(std::string_view name, std::string_view bytes) {
  auto& files = Files();
  auto found = files.find(name);
  if (found == files.end()) {
    found = files.emplace(std::string(name), std::make_shared<MemoryFile>()).first;
    found->second->Index = nextIndex++;
  }
  MemoryFile& file = *found->second;
  file.Content = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  for (volatile std::sig_atomic_t* changed : file.Watchers) *changed = 1;
}

std::shared_ptr<MemoryFile> FindMemoryFile(std::string_view name) {
  const auto found = Files().find(name);
  return found == Files().end() ? nullptr : found->second;
}

std::string CreateMemoryFile(std::string_view prefix, std::string_view bytes) {
  std::string name;
  do {
    // With nextIndex at 3 and "t3" taken, prefix "t" moves on to "t4", and WriteMemoryFile then
    // gives the new file that same 4 as Index.
    name = std::string(prefix) + std::to_string(nextIndex);
  } while (FindMemoryFile(name) != nullptr && ++nextIndex != 0);
  WriteMemoryFile(name, bytes);
  return name;
}

bool RemoveMemoryFile(std::string_view name) {
  const auto found = Files().find(name);
  if (found == Files().end()) return false;
  Files().erase(found);
  return true;
}

}  // namespace zelk::platform::web

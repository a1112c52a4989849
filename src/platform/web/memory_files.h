// The page's files: the program files it holds in memory (the opened or assembled program, the
// examples). The page puts them here; the platform's File reads them.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::platform::web {

// What a file holds at one moment: a write puts a new content in place and leaves the old one
// to whoever still looks at it, so that a view never sees bytes change under it.
using MemoryContent = std::shared_ptr<const std::vector<std::uint8_t>>;

struct MemoryFile {
  MemoryContent Content = std::make_shared<const std::vector<std::uint8_t>>();
  std::uint64_t Index = 0;  // its identity: the same for as long as the name holds this file
  // Raised by every write: the flags of the live views of this file.
  std::vector<volatile std::sig_atomic_t*> Watchers;
};

// Puts `bytes` under `name`. A name that holds a file already keeps that file and gets its content
// replaced, as a write in place does on disk: a run that has it open sees the new bytes at its
// next fetch (records appended run, a cut ends the run at the next end test).
void WriteMemoryFile(std::string_view name, std::string_view bytes);

// The file under `name`, or none.
std::shared_ptr<MemoryFile> FindMemoryFile(std::string_view name);

// A new file under a name no file holds, starting with `prefix`; the value is that name.
std::string CreateMemoryFile(std::string_view prefix, std::string_view bytes);

// Takes the name away; a run that has the file open keeps reading it, as after unlink(2).
bool RemoveMemoryFile(std::string_view name);

}  // namespace zelk::platform::web

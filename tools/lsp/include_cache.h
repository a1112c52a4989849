// What the open documents' includes read, kept while each file stays as it was: every keystroke
// assembles every open document again, and an unchanged include is not read again for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "assembler/source_files.h"
#include "platform/file.h"

namespace zelk::lsp {

class IncludeCache {
 public:
  explicit IncludeCache(assembler::FileReader read);

  // What `read` gives for the path; a text read before, while the path still names the same
  // file (its identity) of the same size and modification time. Only a text read whole is kept,
  // and only from a file that has not changed for a while: two writes within one tick of the
  // file system's clock leave the same time behind.
  assembler::FileText Read(const std::string& path);
  // Forgets what was not read since the last sweep: the files that no open document includes.
  void Sweep();

 private:
  struct Stamp {
    platform::FileIdentity Identity;
    std::uintmax_t Size = 0;
    std::filesystem::file_time_type Modified;
    bool operator==(const Stamp&) const = default;
  };
  struct Entry {
    Stamp When;
    assembler::FileText Text;
    bool Used = true;
  };
  static std::optional<Stamp> StampOf(const std::string& path);

  assembler::FileReader read_;
  std::map<std::string, Entry> entries_;  // by the path read
};

}  // namespace zelk::lsp

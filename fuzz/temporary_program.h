// The program file of the targets that run programs from a real file. It lives in memory where
// there is a place for it (a disk file rewritten for every input makes each input wait for the
// disk whenever something else keeps the disk busy), is removed at once, so that nothing is left
// behind however the process ends, and is opened through its descriptor's name. POSIX only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_check.h"

namespace zelk::fuzz {

class TemporaryProgram {
 public:
  TemporaryProgram() {
    const char* tmp = std::getenv("TMPDIR");
    const char* folder = access("/dev/shm", W_OK) == 0    ? "/dev/shm"
                         : tmp != nullptr && *tmp != '\0' ? tmp
                                                          : "/tmp";
    std::string pattern = std::string(folder) + "/zelk-fuzz-XXXXXX";
    fd_ = mkstemp(pattern.data());
    Check(fd_ >= 0, "no temporary program file", pattern);
    unlink(pattern.c_str());
    const std::string name = "/proc/self/fd/" + std::to_string(fd_);
    name_.assign(name.begin(), name.end());
  }
  TemporaryProgram(const TemporaryProgram&) = delete;
  TemporaryProgram& operator=(const TemporaryProgram&) = delete;

  const std::u16string& Name() const { return name_; }

  // Overwritten, then cut to length: truncating to nothing first would make some file systems
  // write the file out at every input.
  void Write(const std::vector<std::uint8_t>& bytes) const {
    const auto size = static_cast<ssize_t>(bytes.size());
    Check(pwrite(fd_, bytes.data(), bytes.size(), 0) == size && ftruncate(fd_, size) == 0,
          "the program file could not be written");
  }

  std::vector<std::uint8_t> Read() const {
    std::vector<std::uint8_t> bytes(std::numeric_limits<std::uint16_t>::max() + 1);
    const ssize_t got = pread(fd_, bytes.data(), bytes.size(), 0);
    Check(got >= 0, "the program file could not be read back");
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
  }

 private:
  int fd_ = -1;
  std::u16string name_;
};

}  // namespace zelk::fuzz

// A zip archive of stored (uncompressed) entries, each with its Unix mode, written a piece at a
// time as the entries are given: what the Gradescope bundle needs, without a library for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::grader {

// The CRC-32 of zip (and of gzip and PNG): reflected, polynomial 0xEDB88320.
std::uint32_t Crc32(std::string_view data);

class ZipWriter {
 public:
  // `write` takes the archive's bytes in order; the pieces put together are the archive.
  explicit ZipWriter(std::function<void(const std::string&)> write);

  // Adds a regular file `name` (a relative path, '/' between its folders) holding `data`, with
  // the permission bits `mode` (0644, 0755). False, and nothing written, when the archive
  // cannot hold it: it would pass 4 GiB or 65,535 entries (the limits without the 64-bit
  // extension), or the name is empty or longer than 65,535 bytes.
  bool Add(std::string_view name, const std::string& data, std::uint32_t mode);

  // The central directory and its end; nothing may be added after.
  void Finish();

 private:
  struct Entry {
    std::string Name;
    std::uint32_t Crc = 0;
    std::uint32_t Size = 0;
    std::uint32_t Offset = 0;  // of its local header
    std::uint32_t Mode = 0;
    bool Utf8 = false;
  };

  std::function<void(const std::string&)> write_;
  std::vector<Entry> entries_;
  std::uint64_t offset_ = 0;     // the bytes written so far
  std::uint64_t directory_ = 0;  // those the central directory's rows will take
};

}  // namespace zelk::grader

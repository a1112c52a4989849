// A zip archive of stored entries: a local header before each file's bytes, then the central
// directory that names them all and the record that ends it. Every entry carries the same
// time (1980-01-01 00:00, the format's first), so that the same files make the same archive.
#include "grader/zip_writer.h"

#include <array>
#include <limits>
#include <utility>

namespace zelk::grader {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfCentral = 0x06054b50;
constexpr std::uint16_t kVersionNeeded = 10;             // 1.0: stored entries
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20;  // Unix, so that the mode is read
constexpr std::uint16_t kUtf8Name = 1 << 11;
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr std::uint32_t kRegularFile = 0100000;
constexpr std::uint64_t kMostOffset = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kMostEntries = std::numeric_limits<std::uint16_t>::max();
constexpr std::size_t kMostName = std::numeric_limits<std::uint16_t>::max();

std::array<std::uint32_t, 256> CrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

void Put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void Put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::uint32_t Crc32(std::string_view data) {
  static const std::array<std::uint32_t, 256> kTable = CrcTable();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : data) crc = kTable[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

ZipWriter::ZipWriter(std::function<void(const std::string&)> write) : write_(std::move(write)) {}

bool ZipWriter::Add(std::string_view name, const std::string& data, std::uint32_t mode) {
  const std::uint64_t header = 30 + name.size();
  // The whole central directory, this entry's row and its end record must fit below the limit.
  const std::uint64_t central = 46 + name.size();
  if (name.empty() || name.size() > kMostName || entries_.size() >= kMostEntries ||
      offset_ + header + data.size() + directory_ + central + 22 > kMostOffset) {
    return false;
  }
  Entry entry{.Name = std::string(name),
              .Crc = Crc32(data),
              .Size = static_cast<std::uint32_t>(data.size()),
              .Offset = static_cast<std::uint32_t>(offset_),
              .Mode = mode,
              .Utf8 = !IsAscii(name)};
  std::string out;
  Put32(out, kLocalHeader);
  Put16(out, kVersionNeeded);
  Put16(out, entry.Utf8 ? kUtf8Name : 0);
  Put16(out, 0);  // stored
  Put16(out, kDosTime);
  Put16(out, kDosDate);
  Put32(out, entry.Crc);
  Put32(out, entry.Size);  // compressed
  Put32(out, entry.Size);
  Put16(out, static_cast<std::uint16_t>(name.size()));
  Put16(out, 0);  // no extra field
  out += name;
  write_(out);
  write_(data);
  offset_ += header + data.size();
  directory_ += central;
  entries_.push_back(std::move(entry));
  return true;
}

void ZipWriter::Finish() {
  std::string out;
  for (const Entry& entry : entries_) {
    Put32(out, kCentralHeader);
    Put16(out, kVersionMadeBy);
    Put16(out, kVersionNeeded);
    Put16(out, entry.Utf8 ? kUtf8Name : 0);
    Put16(out, 0);
    Put16(out, kDosTime);
    Put16(out, kDosDate);
    Put32(out, entry.Crc);
    Put32(out, entry.Size);
    Put32(out, entry.Size);
    Put16(out, static_cast<std::uint16_t>(entry.Name.size()));
    Put16(out, 0);  // extra field
    Put16(out, 0);  // comment
    Put16(out, 0);  // disk
    Put16(out, 0);  // internal attributes
    Put32(out, (kRegularFile | (entry.Mode & 07777)) << 16);
    Put32(out, entry.Offset);
    out += entry.Name;
  }
  const auto directory = static_cast<std::uint32_t>(out.size());
  const auto count = static_cast<std::uint16_t>(entries_.size());
  Put32(out, kEndOfCentral);
  Put16(out, 0);  // this disk
  Put16(out, 0);  // the directory's disk
  Put16(out, count);
  Put16(out, count);
  Put32(out, directory);
  Put32(out, static_cast<std::uint32_t>(offset_));
  Put16(out, 0);  // no comment
  write_(out);
  offset_ += out.size();
}

}  // namespace zelk::grader

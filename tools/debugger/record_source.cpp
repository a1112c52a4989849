// The records of the program file, read apart from the run.
#include "debugger/record_source.h"

#include "failures/failures.h"
#include "machine/program_file.h"
#include "platform/file.h"
#include "platform/text.h"

namespace zelk::debugger {
namespace {

using platform::IOCode;

// The size in bytes, or -1 when the file cannot be measured.
std::int64_t SizeOf(platform::File& file) {
  const platform::Result<std::int64_t> size = file.Size();
  return size.Code == IOCode::None ? size.Value : -1;
}

// Calls read(file, size) with the pinned file, or with the file of the name opened for this
// question alone; size is -1 when there is no file to read.
template <class Read>
void WithFile(std::u16string_view name, platform::File& pinned, Read&& read) {
  if (pinned.IsOpen()) return read(pinned, SizeOf(pinned));
  platform::File file;
  if (name.size() > machine::MaxFileNameLength ||
      file.Open(name, platform::Access::Read) != IOCode::None) {
    return read(file, std::int64_t{-1});
  }
  read(file, SizeOf(file));
  file.Close();
}

}  // namespace

std::vector<machine::RecordBytes> FileRecords::Records(std::int32_t first, std::int32_t count) {
  std::vector<machine::RecordBytes> records;
  WithFile(name_, pinned_, [&](platform::File& file, std::int64_t size) {
    const std::int64_t whole = size < 0 ? 0 : size / std::int64_t{machine::RecordSize};
    for (std::int64_t i = first; i >= 0 && i < whole && i < std::int64_t{first} + count; ++i) {
      machine::RecordBytes bytes{};
      const platform::Result<std::size_t> got =
          file.ReadAt(i * std::int64_t{machine::RecordSize}, bytes.data(), bytes.size());
      if (got.Code != IOCode::None || got.Value != bytes.size()) break;
      records.push_back(bytes);
    }
  });
  return records;
}

std::int32_t FileRecords::RecordCount() {
  std::int32_t count = 0;
  WithFile(name_, pinned_, [&](platform::File&, std::int64_t size) {
    if (size > 0) count = static_cast<std::int32_t>(size / std::int64_t{machine::RecordSize});
  });
  return count;
}

std::vector<std::uint8_t> FileRecords::Bytes() {
  std::vector<std::uint8_t> bytes;
  WithFile(name_, pinned_, [&](platform::File& file, std::int64_t size) {
    bytes.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    std::size_t have = 0;
    while (have < bytes.size()) {
      const platform::Result<std::size_t> got =
          file.ReadAt(static_cast<std::int64_t>(have), bytes.data() + have, bytes.size() - have);
      if (got.Code != IOCode::None) have = 0;
      if (got.Code != IOCode::None || got.Value == 0) break;
      have += got.Value;
    }
    bytes.resize(have);
  });
  return bytes;
}

void FileRecords::Pin() {
  Unpin();
  // Opened just after the run's own open, so that both are the file of that moment; should it
  // fail, the file of the name is read as before.
  pinnedIdentity_ = platform::IdentityOf(name_);
  if (pinnedIdentity_ && pinned_.Open(name_, platform::Access::Read) != IOCode::None) {
    pinnedIdentity_.reset();
  }
}

void FileRecords::Unpin() {
  if (pinned_.IsOpen()) pinned_.Close();
  pinnedIdentity_.reset();
}

bool FileRecords::Replaced() {
  return pinnedIdentity_ && platform::IdentityOf(name_) != pinnedIdentity_;
}

std::string FileRecords::Name() const { return platform::WideToNarrow(name_); }

}  // namespace zelk::debugger

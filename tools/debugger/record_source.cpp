// The records of the program file, read apart from the run.
#include "debugger/record_source.h"

#include "failures/failures.h"
#include "machine/program_file.h"
#include "platform/file.h"

namespace zelk::debugger {
namespace {

using platform::IOCode;

// The size in bytes, or -1 when the file cannot be opened or measured.
std::int64_t OpenAndMeasure(std::u16string_view name, platform::File& file) {
  if (name.size() > machine::MaxFileNameLength || file.Open(name) != IOCode::None) return -1;
  const platform::Result<std::int64_t> size = file.Size();
  return size.Code == IOCode::None ? size.Value : -1;
}

}  // namespace

std::vector<machine::RecordBytes> FileRecords::Records(std::int32_t first, std::int32_t count) {
  std::vector<machine::RecordBytes> records;
  platform::File file;
  const std::int64_t size = OpenAndMeasure(name_, file);
  const std::int64_t whole = size < 0 ? 0 : size / static_cast<std::int64_t>(machine::RecordSize);
  for (std::int64_t i = first; i >= 0 && i < whole && i < std::int64_t{first} + count; ++i) {
    if (i == first && file.Seek(i * static_cast<std::int64_t>(machine::RecordSize)) != IOCode::None)
      break;
    machine::RecordBytes bytes{};
    const platform::Result<std::size_t> got = file.Read(bytes.data(), bytes.size());
    if (got.Code != IOCode::None || got.Value != bytes.size()) break;
    records.push_back(bytes);
  }
  if (file.IsOpen()) file.Close();
  return records;
}

std::int32_t FileRecords::RecordCount() {
  platform::File file;
  const std::int64_t size = OpenAndMeasure(name_, file);
  if (file.IsOpen()) file.Close();
  return size < 0
             ? 0
             : static_cast<std::int32_t>(size / static_cast<std::int64_t>(machine::RecordSize));
}

std::vector<std::uint8_t> FileRecords::Bytes() {
  platform::File file;
  const std::int64_t size = OpenAndMeasure(name_, file);
  std::vector<std::uint8_t> bytes(size < 0 ? 0 : static_cast<std::size_t>(size));
  std::size_t have = 0;
  while (have < bytes.size()) {
    const platform::Result<std::size_t> got = file.Read(bytes.data() + have, bytes.size() - have);
    if (got.Code != IOCode::None) have = 0;
    if (got.Code != IOCode::None || got.Value == 0) break;
    have += got.Value;
  }
  bytes.resize(have);
  if (file.IsOpen()) file.Close();
  return bytes;
}

}  // namespace zelk::debugger

// Record operations on the program file, each one direct request to the operating system.
#include "machine/program_file.h"

#include <algorithm>

#include "failures/failures.h"

namespace zelk::machine {
namespace {

using platform::IOCode;

void Report(IOCode code) {
  if (code != IOCode::None) failures::SetPendingIOResult(code);
}

}  // namespace

void OpenProgramFile(std::u16string_view name, platform::File& file, platform::Access access) {
  if (name.size() > MaxFileNameLength) return Report(IOCode::PathNotFound);
  Report(failures::GuardMemory([&] { return file.Open(name, access); }));
}

EndTestResult TProgramFile::EndTest() {
  const std::int32_t position = Position();
  if (failures::PendingIOResult() != IOCode::None) return {true, position};
  const std::int32_t count = RecordCount();
  return {position >= count, position};
}

TZELKInstruction TProgramFile::ReadNextRecord() {
  RecordBytes bytes{};
  const platform::Result<std::size_t> read = file_.Read(bytes.data(), bytes.size());
  if (read.Code != IOCode::None) {
    Report(read.Code);
  } else if (read.Value < RecordSize) {
    Report(IOCode::ShortRecord);
  } else if (platform::kReadsCanMeetACut && sized_ && bytes[RecordSize - 1] == 0 &&
             CutDuringRead()) {
    Report(IOCode::ShortRecord);
  }
  return DecodeInstruction(bytes);
}

bool TProgramFile::CutDuringRead() {
  // A cut zeroes the rest of its page after it has set the size, so a read that met it found
  // the old size and zeros: asked after the read, the size is the cut's. The position is left
  // where a short read of what stood would have left it.
  const platform::Result<std::int64_t> size = file_.Size();
  const platform::Result<std::int64_t> at = file_.Position();
  if (size.Code != IOCode::None || at.Code != IOCode::None || size.Value >= at.Value) return false;
  const std::int64_t start = at.Value - static_cast<std::int64_t>(RecordSize);
  Report(file_.Seek(std::max(size.Value, start)));
  return true;
}

std::int32_t TProgramFile::Position() {
  const platform::Result<std::int64_t> at = file_.Position();
  Report(at.Code);
  return static_cast<std::int32_t>(at.Value / static_cast<std::int64_t>(RecordSize));
}

std::int32_t TProgramFile::RecordCount() {
  const platform::Result<std::int64_t> size = file_.Size();
  Report(size.Code);
  return static_cast<std::int32_t>(size.Value / static_cast<std::int64_t>(RecordSize));
}

void TProgramFile::SeekToRecord(std::int32_t index) { Report(file_.Seek(RecordByteOffset(index))); }

void TProgramFile::Close() {
  if (file_.IsOpen()) Report(file_.Close());
}

}  // namespace zelk::machine

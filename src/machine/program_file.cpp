// Record operations on the program file, each one direct request to the operating system.
#include "machine/program_file.h"

#include <algorithm>

#include "failures/failures.h"

namespace zelk::machine {
namespace {

using platform::IOCode;

// A success is dropped here, so it cannot overwrite a failure that an earlier request left
// pending.
void Report(IOCode code) {
  if (code != IOCode::None) failures::SetPendingIOResult(code);
}

}  // namespace

std::optional<std::int64_t> SizeAfterRead(platform::File& file, const RecordBytes& bytes) {
  if (!platform::kReadsCanMeetACut || bytes[RecordSize - 1] != 0) return std::nullopt;
  const platform::Result<std::int64_t> size = file.Size();
  if (size.Code != IOCode::None) return std::nullopt;
  return size.Value;
}

void OpenProgramFile(std::u16string_view name, platform::File& file, platform::Access access) {
  if (name.size() > MaxFileNameLength) return Report(IOCode::PathNotFound);
  Report(failures::GuardMemory([&] { return file.Open(name, access); }));
}

EndTestResult TProgramFile::EndTest() {
  const std::int32_t position = Position();
  // A failure, left by Position just now or pending from before, ends the test before the size is
  // asked.
  if (failures::PendingIOResult() != IOCode::None) return {true, position};
  const std::int32_t count = RecordCount();
  return {position >= count, position};
}

TZELKInstruction TProgramFile::ReadNextRecord() {
  // Zeroed first, so a failed or short read still decodes defined bytes; the pending result tells
  // the caller not to trust the instruction.
  RecordBytes bytes{};
  const platform::Result<std::size_t> read = file_.Read(bytes.data(), bytes.size());
  if (read.Code != IOCode::None) {
    Report(read.Code);
  } else if (read.Value < RecordSize) {
    Report(IOCode::ShortRecord);
  } else if (sized_ && CutDuringRead(bytes)) {
    Report(IOCode::ShortRecord);
  }
  return DecodeInstruction(bytes);
}

bool TProgramFile::CutDuringRead(const RecordBytes& bytes) {
  const std::optional<std::int64_t> size = SizeAfterRead(file_, bytes);
  if (!size) return false;
  const platform::Result<std::int64_t> at = file_.Position();
  // The position is already past the record here, so a size that reaches it means the record stood
  // whole. For a record read at byte 20 the position is 30: a size of 24 seeks back to 24, a size
  // of 12 only to 20, where the record began.
  if (at.Code != IOCode::None || *size >= at.Value) return false;
  // The position is left where a short read of what stood would have left it.
  Report(file_.Seek(std::max(*size, at.Value - static_cast<std::int64_t>(RecordSize))));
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
  // Division drops a partial record: 25 bytes count as 2, so position 2 is at the end.
  return static_cast<std::int32_t>(size.Value / static_cast<std::int64_t>(RecordSize));
}

void TProgramFile::SeekToRecord(std::int32_t index) { Report(file_.Seek(RecordByteOffset(index))); }

void TProgramFile::Close() {
  // Closing a file that is not open does nothing and reports nothing.
  if (file_.IsOpen()) Report(file_.Close());
}

}  // namespace zelk::machine

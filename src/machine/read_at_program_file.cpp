// One positioned read per fetch, the end test derived from it.
#include "machine/read_at_program_file.h"

#include <algorithm>

#include "failures/failures.h"

namespace zelk::machine {
namespace {

using platform::IOCode;

constexpr auto kRecordSize = static_cast<std::int64_t>(RecordSize);

void Report(IOCode code) {
  if (code != IOCode::None) failures::SetPendingIOResult(code);
}

}  // namespace

std::size_t ReadAtProgramFile::StoodWhole(std::size_t got, const RecordBytes& bytes) {
  if (got != RecordSize) return got;
  const std::optional<std::int64_t> size = SizeAfterRead(file_, bytes);
  if (!size || *size >= position_ + kRecordSize) return got;
  return static_cast<std::size_t>(std::max<std::int64_t>(*size - position_, 0));
}

EndTestResult ReadAtProgramFile::EndTest() {
  haveAhead_ = false;
  const std::int32_t position = Position();
  platform::Result<std::size_t> got = file_.ReadAt(position_, ahead_.data(), RecordSize);
  if (got.Code != IOCode::None) {
    Report(got.Code);
    return {true, position};
  }
  got.Value = StoodWhole(got.Value, ahead_);
  if (got.Value == RecordSize) {
    haveAhead_ = true;
    // A whole record lies at the position, unless it lies past what 32 bits reach.
    if (position_ + kRecordSize <= kLargestSize) return {false, position};
  }
  // A short read of n bytes at p: the size is p + n (or it was, when the file was read).
  const std::int64_t size =
      std::min(position_ + static_cast<std::int64_t>(got.Value), kLargestSize);
  return {position >= size / kRecordSize, position};
}

TZELKInstruction ReadAtProgramFile::ReadNextRecord() {
  if (haveAhead_) {
    haveAhead_ = false;
    AdvanceRecord();
    return DecodeInstruction(ahead_);
  }
  RecordBytes bytes{};
  platform::Result<std::size_t> got = file_.ReadAt(position_, bytes.data(), RecordSize);
  if (got.Code != IOCode::None) {
    Report(got.Code);
  } else {
    got.Value = StoodWhole(got.Value, bytes);
    if (got.Value == RecordSize) {
      AdvanceRecord();
    } else {
      MoveTo(position_ + static_cast<std::int64_t>(got.Value));
      Report(IOCode::ShortRecord);
    }
  }
  return DecodeInstruction(bytes);
}

std::int32_t ReadAtProgramFile::RecordCount() {
  const platform::Result<std::int64_t> size = file_.Size();
  Report(size.Code);
  return static_cast<std::int32_t>(size.Value / kRecordSize);
}

void ReadAtProgramFile::Close() {
  haveAhead_ = false;
  if (file_.IsOpen()) Report(file_.Close());
}

}  // namespace zelk::machine

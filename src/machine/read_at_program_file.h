// The program file read with one positioned request per fetch: the fallback wherever a live view
// cannot be exact, and the slow road of the view itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "failures/failures.h"
#include "machine/instruction.h"
#include "machine/program_file.h"
#include "platform/file.h"

namespace zelk::machine {

// The end test is derived from the fetch's own read: 10 bytes at byte p mean a record lies
// there; n < 10 bytes mean the size is p + n. The position is kept here, since a positioned read
// leaves the file's own alone; the size is asked only for a jump from the end. What it gives is
// what the reference gives: the same record counts, positions and I/O codes.
class ReadAtProgramFile {
 public:
  // Positions and sizes are 32-bit to the machine: sizes are cut here, as the reference's are.
  static constexpr std::int64_t kLargestSize = std::numeric_limits<std::int32_t>::max();

  explicit ReadAtProgramFile(platform::File&& open) : file_(std::move(open)) {}

  EndTestResult EndTest();
  TZELKInstruction ReadNextRecord();
  std::int32_t Position() const { return record_; }
  std::int32_t RecordCount();
  void SeekToRecord(std::int32_t index) {
    haveAhead_ = false;
    const std::int32_t offset = RecordByteOffset(index);
    if (offset < 0) return failures::SetPendingIOResult(platform::IOCode::NegativeSeek);
    MoveTo(offset);
  }
  void Close();

  // For the mapped path, which reads the same file at the same position.
  platform::File& File() { return file_; }
  std::int64_t BytePosition() const { return position_; }
  // Where a cycle of the mapped path's own has left the cursor: a byte position and its record.
  void MoveToByte(std::int64_t bytePosition) {
    haveAhead_ = false;
    MoveTo(bytePosition);
  }
  // A whole record: the record index goes up by one, whatever the byte position's alignment.
  void AdvanceRecord() {
    position_ += static_cast<std::int64_t>(RecordSize);
    record_ = std::min(record_ + 1, kLastRecord);
  }

 private:
  // The record index of a byte position, the position cut as the reference's is.
  static constexpr std::int32_t kLastRecord =
      static_cast<std::int32_t>(kLargestSize / static_cast<std::int64_t>(RecordSize));
  // The bytes of a read of `got` at the position that the file held whole: fewer than read when
  // a cut met the read.
  std::size_t StoodWhole(std::size_t got, const RecordBytes& bytes);

  void MoveTo(std::int64_t bytePosition) {
    position_ = bytePosition;
    record_ = static_cast<std::int32_t>(std::min(position_, kLargestSize) /
                                        static_cast<std::int64_t>(RecordSize));
  }

  platform::File file_;
  std::int64_t position_ = 0;
  std::int32_t record_ = 0;  // Position(), kept with position_
  // The record the last end test read, while it is still the next to fetch.
  RecordBytes ahead_{};
  bool haveAhead_ = false;
};

static_assert(ClosableProgramFile<ReadAtProgramFile>);

}  // namespace zelk::machine

// The program file fetched from a live view of it: no request to the operating system per
// instruction, and still every change another process makes is seen when the reference sees it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "machine/instruction.h"
#include "machine/program_file.h"
#include "machine/read_at_program_file.h"
#include "platform/file.h"
#include "platform/live_mapping.h"

namespace zelk::machine {

// Records are copied out of the view. The size is cached and asked again whenever the position
// reaches the cached end or the view says the file changed; so a fetch, a record count and an
// end test see the file as the reference would. Anything the view cannot answer exactly (a
// record that the file's end cuts, a read the view lost to a shrinking file, a view that could
// not be made or kept) goes to the positioned read.
class MappedProgramFile {
 public:
  explicit MappedProgramFile(platform::File&& open);

  // False when no view could be made: every fetch is then a positioned read.
  bool HasView() const { return view_.IsOpen(); }

  EndTestResult EndTest() {
    if (!view_.IsOpen()) return byRequest_.EndTest();
    if (view_.Changed()) Refresh();
    // A whole record ahead is the common case, and the question that needs no division.
    if (byRequest_.BytePosition() + kRecordSize <= size_) return {false, byRequest_.Position()};
    const std::int32_t position = byRequest_.Position();
    if (position < size_ / kRecordSize) return {false, position};
    // At the cached end the file may have grown without the view's knowing: its signal can be
    // blocked by whoever started the process.
    Refresh();
    return {position >= size_ / kRecordSize, position};
  }

  TZELKInstruction ReadNextRecord() {
    const std::int64_t at = byRequest_.BytePosition();
    if (at + kRecordSize <= viewedSize_) {
      RecordBytes bytes;
      std::memcpy(bytes.data(), view_.Bytes() + at, RecordSize);
      // The copy is done before the question (the fence keeps the compiler from moving it past),
      // so a change during it, a fault included, raises the flag.
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (!view_.Changed()) {
        byRequest_.AdvanceRecord();
        return DecodeInstruction(bytes);
      }
      Refresh();
    }
    return byRequest_.ReadNextRecord();
  }

  std::int32_t Position() const { return byRequest_.Position(); }
  std::int32_t RecordCount() {
    if (!view_.IsOpen()) return byRequest_.RecordCount();
    if (view_.Changed()) Refresh();
    return static_cast<std::int32_t>(size_ / kRecordSize);
  }
  void SeekToRecord(std::int32_t index) { byRequest_.SeekToRecord(index); }
  void Close();

 private:
  static constexpr auto kRecordSize = static_cast<std::int64_t>(RecordSize);

  // Takes in the file's size as it is now; without a view, only positioned reads remain.
  void Refresh();

  ReadAtProgramFile byRequest_;
  platform::LiveMapping view_;
  std::int64_t size_ = 0;        // the file's size at the last refresh, cut to 2^31 - 1
  std::int64_t viewedSize_ = 0;  // the part of it the view may be read in: 0 without a view
};

static_assert(ClosableProgramFile<MappedProgramFile>);

}  // namespace zelk::machine

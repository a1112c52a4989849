// The program file fetched from a live view of it: no request to the operating system per
// instruction, and still every change another process makes is seen when the reference sees it.
#pragma once

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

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
//
// A cut zeroes the tail of the page that holds the new end in the view before the view is told,
// so ten bytes read there may never have stood in the file together. Every record read from the
// view is therefore held against a copy of the file that positioned reads filled: ten bytes that
// agree with it are ten that a read returned together; any that do not are read again.
class MappedProgramFile {
 public:
  // The view is made at once, or after as many end tests as `cyclesBeforeView` (positioned
  // reads until then): a short run then never waits for the view to be taken down at its close.
  // The copy keeps the chunks of the last `chunksKept` stretches a fetch filled, and the view's
  // pages of a stretch dropped from it are given back, so that a run's memory is bounded by the
  // stretches it runs in, not by the file it passed through.
  static constexpr std::size_t kChunksKept = 64;  // 4 MiB
  explicit MappedProgramFile(platform::File&& open, std::int32_t cyclesBeforeView = 0,
                             std::size_t chunksKept = kChunksKept);

  // False when no view could be made (or it is not made yet): every fetch is a positioned read.
  bool HasView() const { return view_.IsOpen(); }

  EndTestResult EndTest() {
    if (!view_.IsOpen() && !MakeViewNow()) return byRequest_.EndTest();
    if (view_.Changed()) Refresh();
    // A whole record ahead is the common case, and the question that needs no division.
    if (byRequest_.BytePosition() + kRecordSize <= size_) return {false, byRequest_.Position()};
    const std::int32_t position = byRequest_.Position();
    if (position < size_ / kRecordSize) return {false, position};
    // At the cached end the size is asked: a growth whose signal is still on its way must not
    // end the run where the reference would go on.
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
        if (CopyAgrees(at, bytes) || ReadThrough(at, bytes)) {
          byRequest_.AdvanceRecord();
          return DecodeInstruction(bytes);
        }
        return byRequest_.ReadNextRecord();
      }
      Refresh();
    }
    return byRequest_.ReadNextRecord();
  }

  // What the mapped path's own cycle reads without a call: the view, the part of it below the
  // cached size, the change flag, and the stretch of the copy that holds the record at `at`
  // (Span 0 when none is filled yet). Each is valid until the next call of anything else here.
  struct CopyWindow {
    const std::uint8_t* Bytes = nullptr;
    std::int64_t Start = 0;
    std::uint64_t Span = 0;  // records that start in [Start, Start + Span) are whole in Bytes
  };
  const std::uint8_t* ViewBytes() const { return view_.Bytes(); }
  std::int64_t ViewedSize() const { return viewedSize_; }
  // The size asked last: while the change flag is down, RecordCount is its whole records.
  std::int64_t CachedSize() const { return size_; }
  // Counts the refreshes: what was taken from the view stays its while this stays the same.
  std::uint64_t Refreshes() const { return refreshes_; }
  const volatile std::sig_atomic_t* ChangedFlag() const { return view_.ChangedFlag(); }
  CopyWindow WindowAt(std::int64_t at) const {
    const auto index = static_cast<std::size_t>(at >> kChunkShift);
    if (index >= copy_.size() || copy_[index] == nullptr) return {};
    const Chunk& chunk = *copy_[index];
    const std::int64_t whole = chunk.Valid - kRecordSize + 1;
    return {chunk.Bytes.data(), static_cast<std::int64_t>(index) << kChunkShift,
            whole > 0 ? static_cast<std::uint64_t>(whole) : 0};
  }
  std::int64_t BytePosition() const { return byRequest_.BytePosition(); }
  void MoveToByte(std::int64_t bytePosition) { byRequest_.MoveToByte(bytePosition); }

  std::int32_t Position() const { return byRequest_.Position(); }
  std::int32_t RecordCount() {
    if (!view_.IsOpen()) return byRequest_.RecordCount();
    if (view_.Changed()) Refresh();
    return static_cast<std::int32_t>(size_ / kRecordSize);
  }
  void SeekToRecord(std::int32_t index) { byRequest_.SeekToRecord(index); }
  void Close();
  // The chunks the copy holds now.
  std::size_t CopiedChunks() const { return filled_.size(); }

 private:
  static constexpr auto kRecordSize = static_cast<std::int64_t>(RecordSize);
  static constexpr int kChunkShift = 16;
  static constexpr std::int64_t kChunkSize = std::int64_t{1} << kChunkShift;

  // A stretch of the file as one positioned read gave it, with room for the record that starts
  // at its last byte.
  struct Chunk {
    std::int64_t Valid = 0;  // the bytes read that lay below the size asked after the read
    std::array<std::uint8_t, kChunkSize + RecordSize - 1> Bytes;
  };

  // Takes in the file's size as it is now; without a view, only positioned reads remain.
  void Refresh();
  // Counts an end test without a view; true when the view was made just now.
  bool MakeViewNow() {
    if (cyclesBeforeView_ == 0 || --cyclesBeforeView_ != 0) return false;
    return OpenView();
  }
  bool OpenView();

  bool CopyAgrees(std::int64_t at, const RecordBytes& bytes) const {
    const CopyWindow window = WindowAt(at);
    const auto offset = static_cast<std::uint64_t>(at - window.Start);
    return offset < window.Span &&
           std::memcmp(window.Bytes + offset, bytes.data(), RecordSize) == 0;
  }
  // Reads the chunk of the record at `at` anew and gives the record as the read found it; false
  // when it is not whole there or the read fails, for the positioned read to decide.
  bool ReadThrough(std::int64_t at, RecordBytes& bytes);

  ReadAtProgramFile byRequest_;
  platform::LiveMapping view_;
  std::int64_t size_ = 0;        // the file's size at the last refresh, cut to 2^31 - 1
  std::int64_t viewedSize_ = 0;  // the part of it the view may be read in: 0 without a view
  std::vector<std::unique_ptr<Chunk>> copy_;  // by byte offset >> kChunkShift, filled on demand
  std::deque<std::size_t> filled_;            // the chunks held, oldest first
  std::size_t chunksKept_;
  std::int32_t cyclesBeforeView_ = 0;  // 0: made, refused, or never to be made
  std::uint64_t refreshes_ = 0;
};

static_assert(ClosableProgramFile<MappedProgramFile>);

}  // namespace zelk::machine

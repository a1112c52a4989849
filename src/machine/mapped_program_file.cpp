// The live view's slow roads: making it, refreshing the size, closing.
#include "machine/mapped_program_file.h"

#include <algorithm>
#include <new>

#include "failures/failures.h"

namespace zelk::machine {

MappedProgramFile::MappedProgramFile(platform::File&& open, std::int32_t cyclesBeforeView,
                                     std::size_t chunksKept)
    : byRequest_(std::move(open)),
      chunksKept_(std::max<std::size_t>(chunksKept, 1)),
      cyclesBeforeView_(cyclesBeforeView) {
  if (cyclesBeforeView_ == 0) OpenView();
}

bool MappedProgramFile::OpenView() {
  // The size is taken in at the first end test on the view: the view starts out changed.
  return view_.Open(byRequest_.File());
}

void MappedProgramFile::Refresh() {
  ++refreshes_;
  const platform::Result<std::int64_t> size = view_.Refresh();
  if (size.Code != platform::IOCode::None) failures::SetPendingIOResult(size.Code);
  size_ = size.Value;
  viewedSize_ = view_.IsOpen() ? std::min(size_, view_.Length()) : 0;
}

bool MappedProgramFile::ReadThrough(std::int64_t at, RecordBytes& bytes) {
  const auto index = static_cast<std::size_t>(at >> kChunkShift);
  const std::int64_t start = static_cast<std::int64_t>(index) << kChunkShift;
  try {
    if (index >= copy_.size()) copy_.resize(index + 1);
    if (copy_[index] == nullptr) {
      filled_.push_back(index);
      if (filled_.size() > chunksKept_) {
        // The oldest stretch makes room, its chunk reused and the view's pages there given back.
        const std::size_t oldest = filled_.front();
        filled_.pop_front();
        copy_[index] = std::move(copy_[oldest]);
        view_.Release(static_cast<std::int64_t>(oldest) << kChunkShift, kChunkSize);
      } else {
        copy_[index].reset(new Chunk);  // left unfilled: a read fills it
      }
    }
  } catch (const std::bad_alloc&) {
    if (!filled_.empty() && filled_.back() == index && copy_[index] == nullptr) filled_.pop_back();
    return false;  // the positioned read needs no room
  }
  Chunk& chunk = *copy_[index];
  chunk.Valid = 0;
  platform::File& file = byRequest_.File();
  const platform::Result<std::size_t> got =
      file.ReadAt(start, chunk.Bytes.data(), chunk.Bytes.size());
  // Asked after the read: a cut that the read met has set the size below what it zeroed.
  const platform::Result<std::int64_t> size = file.Size();
  if (got.Code != platform::IOCode::None || size.Code != platform::IOCode::None) return false;
  chunk.Valid = std::min(static_cast<std::int64_t>(got.Value), size.Value - start);
  const std::int64_t offset = at - start;
  if (offset + kRecordSize > chunk.Valid) return false;
  std::memcpy(bytes.data(), chunk.Bytes.data() + offset, RecordSize);
  return true;
}

void MappedProgramFile::Close() {
  view_.Close();
  viewedSize_ = 0;
  copy_.clear();
  filled_.clear();
  byRequest_.Close();
}

}  // namespace zelk::machine

// The live view's slow roads: making it, refreshing the size, closing.
#include "machine/mapped_program_file.h"

#include "failures/failures.h"

namespace zelk::machine {

MappedProgramFile::MappedProgramFile(platform::File&& open) : byRequest_(std::move(open)) {
  view_.Open(byRequest_.File());
}

void MappedProgramFile::Refresh() {
  const platform::Result<std::int64_t> size = view_.Refresh();
  if (size.Code != platform::IOCode::None) failures::SetPendingIOResult(size.Code);
  size_ = size.Value;
  viewedSize_ = view_.IsOpen() ? size_ : 0;
}

void MappedProgramFile::Close() {
  view_.Close();
  viewedSize_ = 0;
  byRequest_.Close();
}

}  // namespace zelk::machine

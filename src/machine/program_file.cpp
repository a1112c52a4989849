// Record operations on the program file, each one direct request to the operating system.
#include "machine/program_file.h"

#include "host/failures.h"
#include "platform/text.h"

namespace zelk::machine {
namespace {

// The I/O code for a name that does not fit the program file's name.
constexpr std::int32_t kInvalidNameCode = 3;
constexpr std::int32_t kShortRecordCode = 100;

void Report(int code) {
  if (code != 0) SetPendingIOResult(code);
}

}  // namespace

void TProgramFile::Bind(std::u16string_view name) {
  // A name beyond the room is never stored or cut short: the open refuses it.
  nameTooLong_ = name.size() > MaxFileNameLength;
  name_ = nameTooLong_ ? std::u16string() : std::u16string(name);
}

void TProgramFile::Open() {
  if (nameTooLong_) return Report(kInvalidNameCode);
  const std::string narrow = GuardMemory([&] { return platform::WideToNarrow(name_); });
  Report(file_.Open(narrow));
}

bool TProgramFile::EndTest() {
  const std::int32_t position = Position();
  if (PendingIOResult() != 0) return true;
  const std::int32_t count = RecordCount();
  return position >= count;
}

TZELKInstruction TProgramFile::ReadNextRecord() {
  RecordBytes bytes{};
  const platform::CountResult read = file_.Read(bytes.data(), bytes.size());
  if (read.Error != 0) {
    Report(read.Error);
  } else if (read.Count < RecordSize) {
    Report(kShortRecordCode);
  }
  return DecodeInstruction(bytes);
}

std::int32_t TProgramFile::Position() {
  const platform::SizeResult at = file_.Position();
  Report(at.Error);
  return static_cast<std::int32_t>(at.Value / static_cast<std::int64_t>(RecordSize));
}

std::int32_t TProgramFile::RecordCount() {
  const platform::SizeResult size = file_.Size();
  Report(size.Error);
  return static_cast<std::int32_t>(size.Value / static_cast<std::int64_t>(RecordSize));
}

void TProgramFile::SeekToRecord(std::int32_t index) { Report(file_.Seek(RecordByteOffset(index))); }

void TProgramFile::Close() {
  if (file_.IsOpen()) Report(file_.Close());
}

}  // namespace zelk::machine

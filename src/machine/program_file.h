// The program file of one run: what the loop and the jumps ask of any implementation, and the
// reference one, read record by record straight from the operating system.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>

#include "machine/instruction.h"
#include "platform/file.h"

namespace zelk::machine {

// The longest name a program file can be opened by, in UTF-16 code units.
inline constexpr std::size_t MaxFileNameLength = 259;

// The end test's answer, with the position in records that it was taken at: the index of the
// record that the next fetch reads.
struct EndTestResult {
  bool AtEnd = false;
  std::int32_t Position = 0;
};

// Exactly what the loop and the jumps use. Every operation leaves a pending I/O result when it
// fails, with the codes of platform::IOCode, and the caller runs CheckIO after each. The end test
// is true when no whole record lies at the position; the position and the record count are the
// file's as it stands now, whoever changed it.
template <class File>
concept ProgramFile = requires(File& file, std::int32_t index) {
  { file.EndTest() } -> std::same_as<EndTestResult>;
  { file.ReadNextRecord() } -> std::same_as<TZELKInstruction>;
  { file.Position() } -> std::same_as<std::int32_t>;
  { file.RecordCount() } -> std::same_as<std::int32_t>;
  { file.SeekToRecord(index) } -> std::same_as<void>;
};

// What closing on every way out of a run adds.
template <class File>
concept ClosableProgramFile = ProgramFile<File> && requires(File& file) {
  { file.Close() } -> std::same_as<void>;
};

// Opens the program file by the name the user typed, for reading and writing (the interpreter's
// way; a tool asks for reading alone), never creating it. A name beyond the room is never stored
// or cut short: it is refused with PathNotFound. Leaves the pending I/O result, like every
// program-file operation.
void OpenProgramFile(std::u16string_view name, platform::File& file,
                     platform::Access access = platform::Access::ReadWrite);

// The size of the file, asked after a read that found the whole record `bytes`, where a cut may
// have met that read: a cut zeroes the rest of its page after it has set the size, so such a read
// found the old size and zeros, ten bytes the file never held together. Asked only for a record
// that ends in a zero and only where reads can meet a cut; none otherwise, or when it fails.
std::optional<std::int64_t> SizeAfterRead(platform::File& file, const RecordBytes& bytes);

// The reference implementation: every operation is one direct request to the operating system
// (the end test two), nothing is cached, so a file that another process grows, shortens or
// rewrites during the run is seen as it is at every cycle.
class TProgramFile {
 public:
  // Takes over a file that OpenProgramFile has opened. A `sized` file's size is what a read finds
  // (a regular file), so that a read can be checked against it.
  explicit TProgramFile(platform::File&& open, bool sized = false)
      : file_(std::move(open)), sized_(sized) {}

  bool IsOpen() const { return file_.IsOpen(); }

  EndTestResult EndTest();
  TZELKInstruction ReadNextRecord();
  std::int32_t Position();
  std::int32_t RecordCount();
  void SeekToRecord(std::int32_t index);
  void Close();

 private:
  // Whether a whole record that a read found had been cut meanwhile: see ReadNextRecord.
  bool CutDuringRead(const RecordBytes& bytes);

  platform::File file_;
  bool sized_ = false;
};

static_assert(ClosableProgramFile<TProgramFile>);

}  // namespace zelk::machine

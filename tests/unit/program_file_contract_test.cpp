// One table of record-level behaviour played against every program-file implementation, with
// another process growing, shortening and rewriting the file between the operations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "failures/failures.h"
#include "machine/instruction.h"
#include "machine/jump_instructions.h"
#include "machine/mapped_program_file.h"
#include "machine/program_file.h"
#include "machine/read_at_program_file.h"
#include "platform/io_code.h"
#include "platform/text.h"
#include "test_fakes.h"

#if defined(__EMSCRIPTEN__)
#include "platform/web/memory_files.h"
#endif

namespace zelk::machine {
namespace {

using platform::IOCode;
using Bytes = std::vector<std::uint8_t>;

// ---- Backings: each creates the file from bytes, opens it, and changes it from outside. ----

// Setting up or changing the file from outside must work, or the row proves nothing.
void Require(bool ok, std::string_view what) {
  // Throws rather than using an EXPECT, so it also works inside constructors and helpers that
  // return values. The exception leaves Play and GoogleTest reports the test as failed.
  if (!ok) throw std::runtime_error(std::string(what) + " failed on the test's own file");
}

// The implementation under test, bound to a named file and opened by itself, as a run opens it.
template <class Impl>
class OpenedProgram {
 public:
  OpenedProgram(const OpenedProgram&) = delete;
  OpenedProgram& operator=(const OpenedProgram&) = delete;
  // Valid only once Open has filled the optional, which the derived backings do in their
  // constructors.
  Impl& File() { return *file_; }

 protected:
  OpenedProgram() = default;
  ~OpenedProgram() = default;
  // OpenProgramFile reports through the pending code, so both that code and the handle are checked
  // before the handle is moved into the implementation. Play clears the code before it builds a
  // backing, so what is tested here comes from this open.
  void Open(const std::string& name) {
    platform::File open;
    OpenProgramFile(platform::NarrowToWide(name), open);
    Require(failures::PendingIOResult() == IOCode::None && open.IsOpen(), "opening the program");
    file_.emplace(std::move(open));
  }
  // Before the file is taken away.
  void Close() {
    // Clearing the code afterwards keeps whatever the close reports from being taken for the
    // result of a later step or row.
    file_->Close();
    failures::SetPendingIOResult(IOCode::None);
  }

 private:
  // Optional because this base is constructed before the derived constructor has created the file
  // to open; it stays empty until Open is called.
  std::optional<Impl> file_;
};

#if defined(__EMSCRIPTEN__)
// One of the page's files, bound and opened by the implementation under test; the changes are
// the page's writes, as an edit that is assembled again makes them.
template <class Impl>
class TempFileBacking : public OpenedProgram<Impl> {
 public:
  // Every byte is held in memory: a file of 2 GiB is out of the question.
  static constexpr bool kHugeFiles = false;
  static constexpr bool kEndTestFetches = false;

  explicit TempFileBacking(std::span<const std::uint8_t> bytes) {
    name_ = platform::web::CreateMemoryFile("/tmp/zelk-program-", AsText(bytes));
    this->Open(name_);
  }
  ~TempFileBacking() {
    this->Close();
    platform::web::RemoveMemoryFile(name_);
  }

  // An append is an overwrite that starts at the present end: 10 bytes added to a 10-byte file go
  // to offset 10 and make it 20 long.
  void Append(std::span<const std::uint8_t> bytes) { Overwrite(Size(), bytes); }
  void Resize(std::uint64_t size) {
    // Works on a copy of the whole content and writes it back in one piece. Bytes added by growing
    // are zeros, as they are in a file lengthened by truncate.
    Bytes content = Content();
    content.resize(static_cast<std::size_t>(size));
    platform::web::WriteMemoryFile(name_, AsText(content));
  }
  void Overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    Bytes content = Content();
    const auto at = static_cast<std::size_t>(offset);
    // The larger of the two sizes keeps the tail when the write ends inside the file and extends
    // the file when it does not. One byte at offset 24 of 30 leaves 30; ten bytes at offset 10 of
    // 10 give 20.
    content.resize(std::max(content.size(), at + bytes.size()));
    std::copy(bytes.begin(), bytes.end(), content.begin() + static_cast<std::ptrdiff_t>(at));
    platform::web::WriteMemoryFile(name_, AsText(content));
  }
  std::uint64_t Size() const { return Content().size(); }

 private:
  // Only a view of the caller's bytes, without a copy, so it must not outlive them.
  static std::string_view AsText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
  // Returns a copy that the callers may change freely. The lookup is dereferenced unchecked, so
  // the name must still be registered, which holds from the constructor until the destructor
  // removes it.
  Bytes Content() const { return *platform::web::FindMemoryFile(name_)->Content; }

  std::string name_;
};
#else
// pwrite may take fewer bytes than it is given, so the loop goes on from where it stopped: if 20
// of 30 are taken, the next call writes the last 10 at offset at + 20. A result of zero counts as
// failure, which also keeps the loop from spinning. Empty input succeeds without a call.
bool WriteAllAt(int fd, std::span<const std::uint8_t> bytes, off_t at) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A real temporary file, bound and opened by the implementation under test; the changes go
// through descriptors of the test's own, as another process's would.
template <class Impl>
class TempFileBacking : public OpenedProgram<Impl> {
 public:
  // A sparse file stands for a file of any size at no cost.
  static constexpr bool kHugeFiles = true;
  static constexpr bool kEndTestFetches = false;

  explicit TempFileBacking(std::span<const std::uint8_t> bytes) {
    path_ = ::testing::TempDir() + "zelk-program-XXXXXX";
    // mkstemp replaces the X's in path_ itself, so from here on path_ names the file that was
    // really created.
    const int fd = ::mkstemp(path_.data());
    Require(fd >= 0, "mkstemp");
    const bool written = WriteAllAt(fd, bytes, 0);
    // The close comes first in the condition so that the descriptor is released even when the
    // write has failed; the failure is then reported all the same.
    Require(::close(fd) == 0 && written, "writing the program");
    this->Open(path_);
  }
  ~TempFileBacking() {
    this->Close();
    ::unlink(path_.c_str());
  }

  void Append(std::span<const std::uint8_t> bytes) { Overwrite(Size(), bytes); }
  void Resize(std::uint64_t size) {
    // Also lengthens: the added range reads as zeros and takes no disk space where the file system
    // supports holes, which is what the 2 GiB row relies on.
    Require(::truncate(path_.c_str(), static_cast<off_t>(size)) == 0, "truncate");
  }
  void Overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    // Opened without O_TRUNC, so bytes outside the written range stay as they are, and a write
    // that reaches past the end extends the file. Append depends on both.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    Require(fd >= 0, "opening to rewrite");
    const bool written = WriteAllAt(fd, bytes, static_cast<off_t>(offset));
    Require(::close(fd) == 0 && written, "rewriting");
  }
  std::uint64_t Size() const {
    struct stat st {};
    // Asks the file system anew on each call and not the implementation under test, so a SizeIs
    // step can show that a seek or read did not change the file.
    Require(::stat(path_.c_str(), &st) == 0, "stat");
    return static_cast<std::uint64_t>(st.st_size);
  }

 private:
  std::string path_;
};
#endif

struct ReferenceFile : TempFileBacking<TProgramFile> {
  using TempFileBacking::TempFileBacking;
  static constexpr const char* kName = "TProgramFile";
};

struct ReadAtFile : TempFileBacking<ReadAtProgramFile> {
  using TempFileBacking::TempFileBacking;
  static constexpr const char* kName = "ReadAtProgramFile";
  // Hides the false inherited from the base. ChangesByAnotherProcess looks this constant up
  // through the backing type and picks the row that fits an end test which already holds the
  // record.
  static constexpr bool kEndTestFetches = true;
};

struct MappedFile : TempFileBacking<MappedProgramFile> {
  // If the check throws, the base is already complete, so its destructor still closes the program
  // and removes the temporary file.
  explicit MappedFile(std::span<const std::uint8_t> bytes) : TempFileBacking(bytes) {
    // Without its view it would only test the positioned reads again.
    Require(File().HasView(), "mapping the program");
  }
  static constexpr const char* kName = "MappedProgramFile";
};

struct MemoryFile {
  // Every byte is held in memory: a file of 2 GiB is out of the question.
  static constexpr bool kHugeFiles = false;
  static constexpr bool kEndTestFetches = false;
  static constexpr const char* kName = "MemoryProgramFile";

  explicit MemoryFile(std::span<const std::uint8_t> bytes)
      : file(Bytes(bytes.begin(), bytes.end())) {}

  // Returns the same object the changes below are made on, so here the "other process" and the
  // reader share one buffer and no operating system call lies between them.
  fakes::MemoryProgramFile& File() { return file; }
  void Append(std::span<const std::uint8_t> bytes) { file.Append(bytes); }
  void Resize(std::uint64_t size) { file.Resize(static_cast<std::size_t>(size)); }
  void Overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    file.Overwrite(static_cast<std::size_t>(offset), bytes);
  }
  std::uint64_t Size() const { return file.Contents().size(); }

  fakes::MemoryProgramFile file;
};

// What the suite asks of a backing, so that a new one fails here and not deep in a template.
template <class B>
concept Backing = std::constructible_from<B, std::span<const std::uint8_t>> &&
    requires(B& b, std::span<const std::uint8_t> bytes, std::uint64_t n) {
  // File() returns a reference, and the concept is meant for the implementation type itself, so
  // the reference is stripped first.
  requires ProgramFile<std::remove_reference_t<decltype(b.File())>>;
  b.Append(bytes);
  b.Resize(n);
  b.Overwrite(n, bytes);
  { b.Size() } -> std::same_as<std::uint64_t>;
  { B::kHugeFiles } -> std::convertible_to<bool>;
  { B::kEndTestFetches } -> std::convertible_to<bool>;
  { B::kName } -> std::convertible_to<std::string>;
};

// ---- The table's language. ----

// 0, 1, 2, ...: a record read from any byte tells which byte it was read from.
Bytes Counting(std::size_t size) {
  Bytes bytes(size);
  // The cast wraps after 255, so a byte names its offset uniquely only in the first 256 bytes. The
  // rows use at most 30.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// The record that Counting bytes give when read from `offset`.
TZELKInstruction CountingRecord(std::size_t offset) {
  RecordBytes b{};
  // Built without going through a file, so it is independent of the code under test except for the
  // decoding: offset 4 gives the bytes 4 to 13, a record that no aligned read of a Counting file
  // returns.
  for (std::size_t i = 0; i < RecordSize; ++i) b[i] = static_cast<std::uint8_t>(offset + i);
  return DecodeInstruction(b);
}

Bytes Encoded(const TZELKInstruction& ins) { return fakes::Bytes({ins}); }

// Patches the encoded form, so a row can speak of bytes and need not know which field they belong
// to. Byte 4 of the record at offset 20 is byte 24 of the file.
TZELKInstruction WithByte(const TZELKInstruction& ins, std::size_t at, std::uint8_t value) {
  RecordBytes b = EncodeInstruction(ins);
  b[at] = value;
  return DecodeInstruction(b);
}

// Counting records consist of consecutive byte values, which neither of these does, so a stale
// read of the old bytes cannot pass for one of them.
constexpr auto kOther = TZELKInstruction{0xA1, 0xD0, 0xCAFEF00D, 0x12345678};
constexpr auto kThird = TZELKInstruction{0xF4, 0x07, 0xFFFFFFFF, 0x80000000};

// The first six act on the implementation under test, the last four on the backing behind its
// back. Describe and Play each switch over all of them, so a new operation needs a case in both.
enum class Op {
  EndTest,
  Read,
  Position,
  Count,
  Seek,
  JumpFromEnd,
  Append,
  Resize,
  Overwrite,
  SizeIs,
};

// The builders below use designated initializers, which C++ requires in declaration order: moving
// a field here can stop them from compiling.
struct Step {
  Op op;
  std::int64_t n = 0;  // the expected position or count, the index, the size, the offset
  bool atEnd = false;
  TZELKInstruction record{};
  // Left false by ReadsShort, so that Play compares only the pending code for a read that is
  // expected to fail.
  bool checkRecord = false;
  Bytes bytes{};
  IOCode code = IOCode::None;  // the pending code the step must leave behind
};

Step AtEnd(std::int32_t position) { return {.op = Op::EndTest, .n = position, .atEnd = true}; }
Step NotAtEnd(std::int32_t position) { return {.op = Op::EndTest, .n = position, .atEnd = false}; }
Step Reads(const TZELKInstruction& ins) {
  return {.op = Op::Read, .record = ins, .checkRecord = true};
}
// A failed read may leave the record partly filled: only the code counts.
Step ReadsShort() { return {.op = Op::Read, .code = IOCode::ShortRecord}; }
Step PositionIs(std::int32_t position) { return {.op = Op::Position, .n = position}; }
Step CountIs(std::int32_t count) { return {.op = Op::Count, .n = count}; }
Step Seek(std::int32_t index) { return {.op = Op::Seek, .n = index}; }
Step SeekFails(std::int32_t index, IOCode code) {
  return {.op = Op::Seek, .n = index, .code = code};
}
// The jump of seek mode 3 asks the record count as it stands and seeks to count - x.
Step JumpFromEnd(std::int32_t x) { return {.op = Op::JumpFromEnd, .n = x}; }
// What another process does.
Step Append(Bytes bytes) { return {.op = Op::Append, .bytes = std::move(bytes)}; }
// Despite the name it sets the size either way; the 2 GiB row uses it to lengthen a 30-byte file.
Step Truncate(std::int64_t size) { return {.op = Op::Resize, .n = size}; }
Step Overwrite(std::int64_t offset, Bytes bytes) {
  return {.op = Op::Overwrite, .n = offset, .bytes = std::move(bytes)};
}
Step SizeIs(std::int64_t size) { return {.op = Op::SizeIs, .n = size}; }

std::string Describe(const Step& step) {
  const std::string n = std::to_string(step.n);
  // Empty for a step that should succeed. Only the read and seek texts include it, because
  // ReadsShort and SeekFails are the only builders that expect a code.
  const std::string fails = step.code == IOCode::None
                                ? std::string()
                                : " failing with " + std::to_string(platform::Number(step.code));
  switch (step.op) {
    case Op::EndTest:
      return std::string(step.atEnd ? "at end" : "not at end") + " at record " + n;
    case Op::Read:
      return "read" + fails;
    case Op::Position:
      return "position " + n;
    case Op::Count:
      return "record count " + n;
    case Op::Seek:
      return "seek to record " + n + fails;
    case Op::JumpFromEnd:
      return "jump to the record count minus " + n;
    case Op::Append:
      return "another process appends " + std::to_string(step.bytes.size()) + " bytes";
    case Op::Resize:
      return "another process truncates to " + n + " bytes";
    case Op::Overwrite:
      return "another process rewrites " + std::to_string(step.bytes.size()) + " bytes at " + n;
    case Op::SizeIs:
      return "the file holds " + n + " bytes";
  }
  // Reached only by a value that is no enumerator. Without a default case above, compilers can
  // warn when a new operation is left out of the switch.
  return "?";
}

struct Row {
  std::string name;
  Bytes bytes;
  std::vector<Step> steps;
};

// Runs one row on a backing of its own, so no row sees another's changes. The backing is destroyed
// before the next row starts, which the mapped implementation needs, as it grants one view at a
// time. A failed expectation does not stop the row, so later failures may only follow from the
// first.
template <Backing B>
void Play(const Row& row) {
  SCOPED_TRACE(row.name);
  failures::SetPendingIOResult(IOCode::None);
  B backing(row.bytes);
  auto& file = backing.File();
  for (std::size_t i = 0; i < row.steps.size(); ++i) {
    const Step& step = row.steps[i];
    // Adds the step's number, counted from 1, and its description to each failure reported inside
    // the switch or by the check after it.
    SCOPED_TRACE(::testing::Message() << "step " << i + 1 << ": " << Describe(step));
    switch (step.op) {
      case Op::EndTest: {
        const EndTestResult end = file.EndTest();
        EXPECT_EQ(end.AtEnd, step.atEnd);
        EXPECT_EQ(end.Position, step.n);
        break;
      }
      case Op::Read: {
        const TZELKInstruction ins = file.ReadNextRecord();
        if (step.checkRecord) {
          EXPECT_EQ(ins, step.record);
        }
        break;
      }
      case Op::Position:
        EXPECT_EQ(file.Position(), step.n);
        break;
      case Op::Count:
        EXPECT_EQ(file.RecordCount(), step.n);
        break;
      case Op::Seek:
        file.SeekToRecord(static_cast<std::int32_t>(step.n));
        break;
      case Op::JumpFromEnd:
        // Goes through the machine's own jump code and not a direct seek, so the count is taken at
        // the time of the jump. With three records, x = 1 lands on record 2.
        Jump(file, static_cast<std::uint32_t>(step.n),
             static_cast<std::uint32_t>(SeekMode::FromEnd));
        break;
      case Op::Append:
        backing.Append(step.bytes);
        break;
      case Op::Resize:
        backing.Resize(static_cast<std::uint64_t>(step.n));
        break;
      case Op::Overwrite:
        backing.Overwrite(static_cast<std::uint64_t>(step.n), step.bytes);
        break;
      case Op::SizeIs:
        EXPECT_EQ(backing.Size(), static_cast<std::uint64_t>(step.n));
        break;
    }
    // Checked after every step, also those expected to succeed, so a stray code is blamed on the
    // step that left it. The reset then gives the next step a clean start.
    EXPECT_EQ(failures::PendingIOResult(), step.code);
    failures::SetPendingIOResult(IOCode::None);
  }
}

template <Backing B>
class ProgramFileContract : public ::testing::Test {};

struct BackingName {
  template <class B>
  static std::string GetName(int) {
    // Puts the backing's name into the test's name in place of the running number GoogleTest would
    // use.
    return B::kName;
  }
};

// One more implementation is one more backing here.
using Implementations = ::testing::Types<ReferenceFile, ReadAtFile, MappedFile, MemoryFile>;
TYPED_TEST_SUITE(ProgramFileContract, Implementations, BackingName);

// 10 x 214748364 is 2147483640, which still fits a signed 32-bit offset. One index more gives
// 2147483650, which wraps to -2147483646.
constexpr std::int32_t kMaxExactIndex = 214748364;  // 10 x this is the last exact offset

TYPED_TEST(ProgramFileContract, Layout) {
  std::vector<Row> rows = {
      {"an empty file is the empty program", {}, {AtEnd(0), CountIs(0), PositionIs(0)}},
      {"25 bytes hold two records and the last 5 are not one",
       Counting(25),
       {NotAtEnd(0), Reads(CountingRecord(0)), PositionIs(1), NotAtEnd(1),
        Reads(CountingRecord(10)), PositionIs(2), AtEnd(2), CountIs(2), SizeIs(25)}},
      {"records decode field by field, little-endian",
       {0xE4, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00,  //
        0xE4, 0xD0, 0x2A, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00,  //
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A},
       {Reads({0xE4, 0x00, 42, 16}), Reads({0xE4, 0xD0, 42, 16}),
        Reads({0x01, 0x02, 0x06050403, 0x0A090807}), AtEnd(3)}},
  };
  // Covers every size below one whole record: the count is the size divided by 10 and rounded
  // down, so all of them give 0 and the program ends at once.
  for (std::size_t size = 1; size <= 9; ++size) {
    rows.push_back({std::to_string(size) + " bytes are the empty program",
                    Counting(size),
                    {AtEnd(0), CountIs(0), PositionIs(0)}});
  }
  for (const Row& row : rows) Play<TypeParam>(row);
}

// The expected offsets are index x 10 in wrapping 32-bit arithmetic, and only a negative result is
// refused. 429496730 x 10 is 4294967300, less 2^32 is 4. -214748365 x 10 wraps to 2147483646. The
// lowest index times 10 is -5 x 2^32, which leaves 0.
TYPED_TEST(ProgramFileContract, Seeking) {
  // Position is the byte offset divided by 10, rounded down, so byte 4 is position 0 and byte 14
  // position 1. The end test compares that with the whole records in the file: at byte 14 of 20 it
  // says 1 of 2, not at end, though only 6 bytes are left. The short read consumes those, and the
  // offset 20 gives position 2.
  const std::vector<Row> rows = {
      {"the position after reading record i is i + 1",
       Counting(30),
       {Reads(CountingRecord(0)), PositionIs(1), Reads(CountingRecord(10)), PositionIs(2),
        NotAtEnd(2), Reads(CountingRecord(20)), PositionIs(3), AtEnd(3)}},
      {"a seek back rereads the record",
       Counting(30),
       {Reads(CountingRecord(0)), Reads(CountingRecord(10)), Seek(1), NotAtEnd(1),
        Reads(CountingRecord(10))}},
      {"a seek to the record count ends the program",
       Counting(30),
       {Seek(3), AtEnd(3), PositionIs(3)}},
      {"a seek far past the end is accepted and extends nothing",
       Counting(30),
       {Seek(1000000), PositionIs(1000000), AtEnd(1000000), CountIs(3), ReadsShort(), SizeIs(30)}},
      {"a seek to -1 fails with 131 and keeps the position",
       Counting(30),
       {Reads(CountingRecord(0)), SeekFails(-1, IOCode::NegativeSeek), PositionIs(1),
        Reads(CountingRecord(10))}},
      {"the last exact index is accepted",
       Counting(30),
       {Seek(kMaxExactIndex), PositionIs(kMaxExactIndex), AtEnd(kMaxExactIndex), SizeIs(30)}},
      {"the first exact negative index fails with 131",
       Counting(30),
       {SeekFails(-kMaxExactIndex, IOCode::NegativeSeek), PositionIs(0)}},
      {"an index whose offset wraps negative fails with 131",
       Counting(30),
       {Reads(CountingRecord(0)), SeekFails(kMaxExactIndex + 1, IOCode::NegativeSeek),
        PositionIs(1)}},
      {"429496730 lands on byte 4 and reads 10 bytes from there",
       Counting(30),
       {Reads(CountingRecord(0)), Seek(429496730), PositionIs(0), NotAtEnd(0),
        Reads(CountingRecord(4)), PositionIs(1), Reads(CountingRecord(14)), PositionIs(2)}},
      {"after an unaligned seek fewer than 10 bytes left read short",
       Counting(20),
       {Seek(429496730), Reads(CountingRecord(4)), NotAtEnd(1), ReadsShort(), PositionIs(2),
        AtEnd(2)}},
      {"-214748365 lands on byte 2147483646",
       Counting(30),
       {Seek(-214748365), PositionIs(kMaxExactIndex), AtEnd(kMaxExactIndex), SizeIs(30)}},
      {"the lowest index lands on byte 0",
       Counting(30),
       {Reads(CountingRecord(0)), Seek(std::numeric_limits<std::int32_t>::min()), PositionIs(0),
        Reads(CountingRecord(0))}},
  };
  for (const Row& row : rows) Play<TypeParam>(row);
}

// These rows fail for an implementation that remembers the size or reads further ahead than the
// record it was asked for. In the rewriting rows no end test stands between the change and the
// read, so the same expectation holds whether or not an end test fetches the record.
TYPED_TEST(ProgramFileContract, ChangesByAnotherProcess) {
  const Bytes other = Encoded(kOther);
  // In the half-record row, 15 bytes still count as one record, and 20 make it two. In the
  // shortening row chosen by kEndTestFetches, the position is byte 10 and the file ends at 15: a
  // read made then gets 5 bytes, fails, and leaves position 1, while a record already fetched is
  // delivered whole and moves to position 2.
  const std::vector<Row> rows = {
      {"records appended after the open are run",
       Counting(10),
       {Reads(CountingRecord(0)), AtEnd(1), CountIs(1), Append(other), CountIs(2), NotAtEnd(1),
        Reads(kOther), AtEnd(2)}},
      {"half an appended record is no record until the rest arrives",
       Counting(10),
       {Reads(CountingRecord(0)), Append(Bytes(other.begin(), other.begin() + 5)), AtEnd(1),
        CountIs(1), Append(Bytes(other.begin() + 5, other.end())), NotAtEnd(1), Reads(kOther)}},
      {"a file shortened below the position ends the program",
       Counting(30),
       {Reads(CountingRecord(0)), Reads(CountingRecord(10)), NotAtEnd(2), Truncate(10), AtEnd(2),
        CountIs(1), PositionIs(2)}},
      // A path whose end test reads the record itself fetches what it read then: nothing of the
      // interpreter's happens between the two, so no one can tell the change came later.
      TypeParam::kEndTestFetches
          ? Row{"a file shortened after the end test read the record runs that record",
                Counting(30),
                {Reads(CountingRecord(0)), NotAtEnd(1), Truncate(15), Reads(CountingRecord(10)),
                 PositionIs(2), AtEnd(2)}}
          : Row{"a file shortened inside the record about to be read reads short",
                Counting(30),
                {Reads(CountingRecord(0)), NotAtEnd(1), Truncate(15), ReadsShort(), PositionIs(1),
                 AtEnd(1)}},
      {"bytes rewritten ahead of the position are read as they now stand",
       Counting(30),
       {Reads(CountingRecord(0)), Overwrite(10, other), Overwrite(24, {0xEE}), Reads(kOther),
        Reads(WithByte(CountingRecord(20), 4, 0xEE))}},
      {"a rewritten record is reread after a jump back",
       Counting(20),
       {Reads(CountingRecord(0)), Overwrite(0, Encoded(kThird)), Seek(0), Reads(kThird)}},
      {"a jump from the end takes the record count as it stands",
       Counting(20),
       {Append(other), JumpFromEnd(1), PositionIs(2), Reads(kOther), Truncate(10), JumpFromEnd(0),
        PositionIs(1), AtEnd(1), CountIs(1)}},
  };
  for (const Row& row : rows) Play<TypeParam>(row);
}

// Positions and sizes are 32-bit to the machine: a larger file reads as 2^31 - 1 bytes, and the
// records at or past that byte are out of reach.
TYPED_TEST(ProgramFileContract, FileOfTwoGibibytesOrMore) {
  // The constant is known at compile time, so for a backing that holds its bytes in memory the
  // huge row is not even instantiated, and the test shows as skipped and not as passed.
  if constexpr (!TypeParam::kHugeFiles) {
    GTEST_SKIP() << TypeParam::kName << " cannot hold a file of 2 GiB";
  } else {
    // 2147483673 bytes would hold 214748367 records, but the size is taken as 2147483647, which
    // gives 214748364. The last one in reach starts at byte 2147483630 and lies in the added
    // zeros, hence the all-zero record; after it the program is at its end.
    constexpr std::int64_t kHuge = (std::int64_t{1} << 31) + 25;
    Play<TypeParam>({"a sparse file past 2^31 bytes",
                     Counting(30),
                     {Truncate(kHuge), CountIs(kMaxExactIndex), Seek(kMaxExactIndex - 1),
                      NotAtEnd(kMaxExactIndex - 1), Reads(TZELKInstruction{}),
                      PositionIs(kMaxExactIndex), AtEnd(kMaxExactIndex), Seek(-214748365),
                      PositionIs(kMaxExactIndex), AtEnd(kMaxExactIndex), SizeIs(kHuge)}});
  }
}

}  // namespace
}  // namespace zelk::machine

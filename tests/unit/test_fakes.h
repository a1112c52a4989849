// In-memory stand-ins for the program file and the console, shared by the unit suites.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "failures/failures.h"
#include "host/console_device.h"
#include "machine/console_port.h"
#include "machine/instruction.h"
#include "machine/program_file.h"
#include "platform/io_code.h"

namespace zelk::platform {

// Failure output names the code by number.
inline void PrintTo(IOCode code, std::ostream* os) { *os << "I/O code " << Number(code); }

}  // namespace zelk::platform

namespace zelk::machine {

// Failure output shows a record field by field.
inline void PrintTo(const TZELKInstruction& ins, std::ostream* os) {
  *os << std::hex << "{OpCode 0x" << +ins.OpCode << ", Mode 0x" << +ins.Mode << ", Operand1 0x"
      << ins.Operand1 << ", Operand2 0x" << ins.Operand2 << "}" << std::dec;
}

}  // namespace zelk::machine

namespace zelk::fakes {

using platform::IOCode;

inline std::vector<std::uint8_t> Bytes(const std::vector<machine::TZELKInstruction>& records) {
  std::vector<std::uint8_t> bytes;
  for (const machine::TZELKInstruction& ins : records) {
    const machine::RecordBytes b = machine::EncodeInstruction(ins);
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  return bytes;
}

// The program file's record operations over bytes in memory, with the reference file's codes.
// The bytes can be changed during a run, as another process would change a file.
class MemoryProgramFile {
 public:
  explicit MemoryProgramFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  explicit MemoryProgramFile(const std::vector<machine::TZELKInstruction>& records)
      : bytes_(Bytes(records)) {}

  machine::EndTestResult EndTest() {
    const std::int32_t position = Position();
    return {position >= RecordCount(), position};
  }

  machine::TZELKInstruction ReadNextRecord() {
    machine::RecordBytes b{};
    std::size_t n = 0;
    for (; n < machine::RecordSize && at_ + n < bytes_.size(); ++n) b[n] = bytes_[at_ + n];
    at_ += n;
    if (n < machine::RecordSize) failures::SetPendingIOResult(IOCode::ShortRecord);
    return machine::DecodeInstruction(b);
  }

  std::int32_t Position() { return static_cast<std::int32_t>(at_ / machine::RecordSize); }
  std::int32_t RecordCount() {
    return static_cast<std::int32_t>(bytes_.size() / machine::RecordSize);
  }

  void SeekToRecord(std::int32_t index) {
    const std::int32_t offset = machine::RecordByteOffset(index);
    if (offset < 0) return failures::SetPendingIOResult(IOCode::NegativeSeek);
    at_ = static_cast<std::size_t>(offset);
  }

  void Close() {
    ++Closes;
    if (CloseError != IOCode::None) failures::SetPendingIOResult(CloseError);
  }

  // What another process does to the file.
  void Append(std::span<const std::uint8_t> more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
  }
  void Resize(std::size_t size) { bytes_.resize(size); }
  void Overwrite(std::size_t offset, std::span<const std::uint8_t> with) {
    if (bytes_.size() < offset + with.size()) bytes_.resize(offset + with.size());
    std::copy(with.begin(), with.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  const std::vector<std::uint8_t>& Contents() const { return bytes_; }

  int Closes = 0;
  IOCode CloseError = IOCode::None;

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

static_assert(machine::ClosableProgramFile<MemoryProgramFile>);

// Lines to read and the text written; an error code makes every such operation fail with it.
class MemoryConsole final : public machine::ConsolePort {
 public:
  std::optional<std::string_view> ReadConsoleLine() override {
    if (ReadError != IOCode::None) {
      failures::SetPendingIOResult(ReadError);
      return std::string_view();
    }
    if (Input.empty()) return std::string_view();
    line_ = Input.front();
    Input.pop_front();
    return std::string_view(line_);
  }
  void WriteConsoleText(std::string_view text) override { Write(text); }
  void WriteConsoleLine(std::string_view text) override {
    Write(text);
    if (WriteError == IOCode::None) Output += "\r\n";
  }

  std::deque<std::string> Input;
  std::string Output;
  IOCode ReadError = IOCode::None;
  IOCode WriteError = IOCode::None;

 private:
  std::string line_;
  void Write(std::string_view text) {
    if (WriteError != IOCode::None) return failures::SetPendingIOResult(WriteError);
    Output += text;
  }
};

// One device read: the bytes it delivers, or the I/O code it fails with.
struct Chunk {
  std::string Bytes;
  IOCode Error = IOCode::None;
};

// A console device whose reads deliver exactly the chunks given, then end of data (0 bytes) for
// ever, and which records every write as one block. With `Waits` false it hands its reads over
// as a host does: the last `Held` of them are not there yet.
class ScriptedConsoleDevice final : public host::ConsoleDevice {
 public:
  static constexpr std::size_t kExpectedReadSize = 128;

  std::deque<Chunk> Reads;
  int ReadCalls = 0;
  bool Input = true;
  bool Output = true;
  // Answers of successive kind queries; the last one sticks.
  std::deque<platform::Result<platform::OutputKind>> Kinds;
  platform::Result<platform::OutputKind> Kind{platform::OutputKind::FileOrPipe};
  std::deque<IOCode> WriteErrors;  // answers of successive writes; None when exhausted
  std::vector<std::string> Writes;
  int WriteCalls = 0;
  int KindQueries = 0;
  bool Waits = true;
  std::size_t Held = 0;

  bool WaitsForInput() const override { return Waits; }
  bool HasInput() override { return Held == 0 || Reads.size() > Held; }

  bool InputAvailable() override { return Input; }
  bool OutputAvailable() override { return Output; }
  platform::Result<std::size_t> Read(std::uint8_t* buffer, std::size_t size) override {
    ++ReadCalls;
    EXPECT_EQ(size, kExpectedReadSize);
    if (Reads.empty()) return {0};
    Chunk chunk = Reads.front();
    Reads.pop_front();
    if (chunk.Error != IOCode::None) return {0, chunk.Error};
    EXPECT_LE(chunk.Bytes.size(), size) << "a scripted read cannot exceed the buffer";
    chunk.Bytes.copy(reinterpret_cast<char*>(buffer), chunk.Bytes.size());
    return {chunk.Bytes.size()};
  }
  IOCode Write(const std::uint8_t* bytes, std::size_t size) override {
    ++WriteCalls;
    IOCode error = IOCode::None;
    if (!WriteErrors.empty()) {
      error = WriteErrors.front();
      WriteErrors.pop_front();
    }
    if (error == IOCode::None) Writes.emplace_back(reinterpret_cast<const char*>(bytes), size);
    return error;
  }
  platform::Result<platform::OutputKind> QueryOutput() override {
    ++KindQueries;
    if (!Kinds.empty()) {
      Kind = Kinds.front();
      Kinds.pop_front();
    }
    return Kind;
  }

  std::string Written() const {
    std::string all;
    for (const std::string& w : Writes) all += w;
    return all;
  }
};

}  // namespace zelk::fakes

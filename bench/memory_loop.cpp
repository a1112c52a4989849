// The limit for the benchmarks: the interpreter's own loop over a program held in memory, so the
// only difference from `zelk` is that no fetch ever asks the file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "failures/failures.h"
#include "host/console_channel.h"
#include "host/console_device.h"
#include "machine/execution_loop.h"
#include "machine/instruction.h"
#include "machine/machine_state.h"
#include "platform/io_code.h"
#include "platform/process.h"

namespace {

using namespace zelk;

// The program file's operations over its bytes, read once; the bytes never change. The record
// index is kept beside the byte position, so that the common cycle divides nothing.
class MemoryProgramFile {
 public:
  explicit MemoryProgramFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  machine::EndTestResult EndTest() {
    if (at_ + machine::RecordSize <= bytes_.size()) return {false, record_};
    return {record_ >= RecordCount(), record_};
  }

  machine::TZELKInstruction ReadNextRecord() {
    machine::RecordBytes record{};
    if (at_ + machine::RecordSize > bytes_.size()) {
      failures::SetPendingIOResult(platform::IOCode::ShortRecord);
      return {};
    }
    std::memcpy(record.data(), bytes_.data() + at_, machine::RecordSize);
    at_ += machine::RecordSize;
    ++record_;
    return machine::DecodeInstruction(record);
  }

  std::int32_t Position() { return record_; }
  std::int32_t RecordCount() {
    return static_cast<std::int32_t>(bytes_.size() / machine::RecordSize);
  }

  void SeekToRecord(std::int32_t index) {
    const std::int32_t offset = machine::RecordByteOffset(index);
    if (offset < 0) return failures::SetPendingIOResult(platform::IOCode::NegativeSeek);
    at_ = static_cast<std::size_t>(offset);
    record_ = offset / static_cast<std::int32_t>(machine::RecordSize);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
  std::int32_t record_ = 0;  // at_ / RecordSize
};

static_assert(machine::ProgramFile<MemoryProgramFile>);

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: memory_loop PROGRAM_FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "memory_loop: cannot read %s\n", argv[1]);
    return 2;
  }
  MemoryProgramFile file{std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {})};

  platform::PrepareProcess();
  failures::CreateSharedOutOfMemory();
  host::SystemConsoleDevice device;
  host::ConsoleChannel console(device);
  machine::TZELKStack machineStack;
  try {
    machine::MachineState state(machineStack);
    machine::RunProgram(file, state, console);
    console.Flush();
    failures::CheckIO();
    std::fprintf(stderr, "exit value %d\n", static_cast<int>(state.ExitValue));
    return 0;
  } catch (const failures::Exception& failure) {
    std::fprintf(stderr, "memory_loop: the run failed with %.*s\n",
                 static_cast<int>(failure.ClassName().size()), failure.ClassName().data());
    return 1;
  }
}

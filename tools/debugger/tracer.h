// The trace: one line for each instruction executed, with what it changed.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "debugger/shared_console.h"
#include "machine/instruction.h"
#include "machine/machine_state.h"

namespace zelk::debugger {

// The trace could not be written: the run ends, for it would go on unseen.
struct TraceLost {};

// Where the trace goes: standard error, a file, or the console in turn with the program's output.
class TraceSink {
 public:
  static TraceSink StandardError() { return TraceSink(stderr, nullptr, nullptr); }
  static TraceSink Console(SharedConsole& console) { return TraceSink(nullptr, nullptr, &console); }
  // Opens the file for writing; none when it cannot be opened (errno says why).
  static std::optional<TraceSink> File(const std::string& name);

  // Raises TraceLost, or DialogueLost on the console.
  void Write(const std::string& line);
  // Writes out what is buffered; false when some of the trace could not be written.
  bool Finish();
  // Why the trace could not be written, as an errno value; 0 when not known.
  int Error() const { return error_; }

 private:
  struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  TraceSink(std::FILE* out, std::FILE* owned, SharedConsole* console)
      : out_(out), owned_(owned), console_(console) {}

  std::FILE* out_;
  std::unique_ptr<std::FILE, CloseFile> owned_;
  SharedConsole* console_;
  int error_ = 0;
};

// "0003  mov [10], [11]                  [11] 53 -> 4": the record, its instruction and, from a
// column of their own, the changes ("  " between them).
std::string TraceLine(std::int32_t record, const machine::TZELKInstruction& ins,
                      std::int32_t recordCount, const std::string& changes);

// Works out the changes of each instruction: every cell against a copy of the cells as they were
// before it, the stack depth, the two flags, and where a jump went.
class Tracer {
 public:
  // Cells start at 0.
  void StartRun();
  void Before(std::int32_t record, const machine::MachineState& s,
              const machine::TZELKInstruction& ins, std::int32_t recordCount);
  // The line of the instruction seen by Before. `jumpedTo` is the next record after a jump,
  // when known; `failed` marks the instruction whose failure ended the run.
  std::string After(const machine::MachineState& s, std::optional<std::int32_t> jumpedTo,
                    bool failed);

 private:
  using Cells = std::array<std::uint32_t, machine::CellCount>;

  std::unique_ptr<Cells> before_;
  std::int32_t record_ = 0;
  machine::TZELKInstruction ins_{};
  std::int32_t recordCount_ = 0;
  std::size_t depth_ = 0;
  bool equal_ = false;
  bool armed_ = false;
};

}  // namespace zelk::debugger

// A traced run: the loop's observer that never stops and writes a line for every instruction
// executed, with what it changed. Its status is the program's, as under zelk-run.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "debugger/command_table.h"
#include "debugger/record_source.h"
#include "debugger/run_end.h"
#include "debugger/shared_console.h"
#include "debugger/source_view.h"
#include "debugger/tracer.h"
#include "host/console_channel.h"
#include "machine/execution_loop.h"
#include "machine/instruction.h"
#include "machine/machine_state.h"

namespace zelk::debugger {

class TraceSession {
 public:
  TraceSession(SharedConsole& console, RecordSource& program, TraceSink& trace)
      : console_(console), program_(program), trace_(trace) {}

  SharedConsole& Console() { return console_; }
  machine::MachineState& State() { return *state_; }

  void StartRun();
  void Opened() {}

  void BeforeStep() {
    current_.reset();
    fetched_.reset();
  }
  bool BeforeFetch(std::int32_t record) {
    current_ = record;
    return true;
  }
  void BeforeExecute(std::int32_t record, const machine::TZELKInstruction& ins);
  // The trace names the record a jump went to.
  bool WantsJumpTarget() const { return fetched_ && machine::IsJump(fetched_->OpCode); }
  void AfterExecute(std::optional<std::int32_t> jumpedTo);

  // Never asked: a traced run does not stop.
  Resume Stopped() { return Resume::Go; }
  void Ended(machine::StepOutcome outcome) { end_.Outcome = outcome; }
  void FailedInCycle(std::exception_ptr failure);
  void FailedOutside(std::exception_ptr failure) { end_ = RunEnd::Outside(std::move(failure)); }

  // The failure's report on standard error after `tool: `, or the exit value. With the source,
  // a failure in an instruction names its line as zelk-run does: `tool: FILE:LINE: TEXT: CLASS
  // -> MESSAGE (record N)`.
  int Status(std::string_view tool, host::ConsoleChannel& channel,
             const SourceView* source = nullptr);

 private:
  SharedConsole& console_;
  RecordSource& program_;
  TraceSink& trace_;
  Tracer tracer_;

  std::unique_ptr<machine::TZELKStack> stack_;
  std::unique_ptr<machine::MachineState> state_;
  std::int32_t recordCount_ = 0;
  std::optional<std::int32_t> current_;
  std::optional<machine::TZELKInstruction> fetched_;
  RunEnd end_;
};

}  // namespace zelk::debugger

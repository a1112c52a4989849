// A traced run.
#include "debugger/trace_session.h"

#include <utility>

#include "runner/run_without_dialogue.h"

namespace zelk::debugger {

// Runs a program on a fresh machine and writes a trace line after each instruction. The tracer
// notes the state before an instruction, and afterwards its line goes to the sink. A failure is
// kept with its record and decides the exit status.
void TraceSession::StartRun() {
  state_.reset();
  stack_ = std::make_unique<machine::TZELKStack>();
  state_ = std::make_unique<machine::MachineState>(*stack_);
  current_.reset();
  fetched_.reset();
  end_ = RunEnd();
  tracer_.StartRun();
  recordCount_ = program_.RecordCount();
}

void TraceSession::BeforeExecute(std::int32_t record, const machine::TZELKInstruction& ins) {
  fetched_ = ins;
  tracer_.Before(record, *state_, ins, recordCount_);
}

void TraceSession::AfterExecute(std::optional<std::int32_t> jumpedTo) {
  trace_.Write(tracer_.After(*state_, jumpedTo, false));
}

void TraceSession::FailedInCycle(std::exception_ptr failure) {
  end_.Failure = std::move(failure);
  end_.FailedRecord = current_;
  end_.FailedInstruction = fetched_;
  // When the failure came before an instruction was fetched, the tracer still holds the previous
  // one, so no line is written.
  if (fetched_) trace_.Write(tracer_.After(*state_, std::nullopt, true));
}

int TraceSession::Status(std::string_view tool, host::ConsoleChannel& channel) {
  if (end_.Failure) {
    // Stands unless the callback below replaces it.
    int status = runner::kRunFailedStatus;
    WithFailure(end_.Failure, [&](const failures::Exception& f) {
      status = runner::ReportFailure(tool, channel, f, end_.FailedRecord);
    });
    return status;
  }
  return runner::FinishRun(tool, channel, state_->ExitValue);
}

}  // namespace zelk::debugger

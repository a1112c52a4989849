// A traced run.
#include "debugger/trace_session.h"

#include <string>
#include <utility>

#include "assembler/assemble.h"
#include "platform/process.h"
#include "runner/run_without_dialogue.h"

namespace zelk::debugger {

// Holds the machine of one traced run and turns what the loop reports into trace lines and an exit
// status. StartRun comes first, for it makes the state that the other calls read. BeforeExecute
// then notes an instruction, and AfterExecute or FailedInCycle writes its line; Status reads the
// result from end_ once the run is over.
void TraceSession::StartRun() {
  // The old state was built on the old stack, so it goes before the assignment below frees that
  // stack.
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
  // Kept past the step's execution: WantsJumpTarget reads its opcode, and a failure reports it.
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
  // Without a fetched instruction the tracer still holds the one before, whose line is already
  // written.
  if (fetched_) trace_.Write(tracer_.After(*state_, std::nullopt, true));
}

int TraceSession::Status(std::string_view tool, host::ConsoleChannel& channel,
                         const SourceView* source) {
  if (end_.Failure) {
    int status = runner::kRunFailedStatus;
    std::optional<SourceView::Place> place;
    // No source, or a failure with no record, leaves the place empty, and the plain report is
    // used.
    if (source != nullptr && end_.FailedRecord) place = source->PlaceOf(*end_.FailedRecord);
    WithFailure(end_.Failure, [&](const failures::Exception& f) {
      if (!place) {
        status = runner::ReportFailure(tool, channel, f, end_.FailedRecord);
        return;
      }
      // A macro's line says where the macro was used, as zelk-run says it.
      std::string expanded;
      const auto& records = source->Result().Map.Records;
      const auto index = static_cast<std::size_t>(*end_.FailedRecord);
      // A record beyond the source map gets no macro note.
      if (index < records.size() &&
          records[index].From == assembler::SourceMap::RecordPlace::Via::Macro) {
        expanded = ", expanded from " + source->FileName(records[index].Use.File) + ":" +
                   std::to_string(records[index].Use.Line);
      }
      channel.Flush();
      failures::SetPendingIOResult(platform::IOCode::None);
      // FailureText is given no record because this line adds its own at the end, with the macro's
      // place inside the same brackets.
      platform::WriteStandardError(
          std::string(tool) + ": " + source->FileName(place->File) + ":" +
          std::to_string(place->Line) + ": " +
          assembler::StatementText(source->Line(place->File, place->Line)) + ": " +
          runner::FailureText(f, std::nullopt) + " (record " + std::to_string(*end_.FailedRecord) +
          expanded + ")\n");
    });
    return status;
  }
  return runner::FinishRun(tool, channel, state_->ExitValue);
}

}  // namespace zelk::debugger

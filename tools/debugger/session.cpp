// A debugging session: where a run stops, and what is said at a stop and at the end. The
// commands are in command_table.cpp.
#include "debugger/session.h"

#include <utility>

#include "debugger/display.h"
#include "debugger/parse_argument.h"

namespace zelk::debugger {
namespace {

constexpr std::string_view kPrompt = "(zdb) ";

}  // namespace

Session::Session(Parts parts)
    : console_(parts.Console),
      program_(parts.Program),
      source_(parts.Source),
      interrupt_(parts.Interrupt),
      view_(parts.Program, parts.Source),
      replay_(parts.Console) {}

void Session::StartRun() {
  state_.reset();
  stack_ = std::make_unique<machine::TZELKStack>();
  state_ = std::make_unique<machine::MachineState>(*stack_);
  running_ = true;
  current_.reset();
  fetched_.reset();
  program_.Unpin();
  toldReplaced_ = false;
  pending_ = StopReason::Entry;
  stepsLeft_ = 0;
  resuming_ = false;
  end_ = RunEnd();
  atEnd_ = false;
  lastWasList_ = false;
  until_.reset();
  // Lines given back by stepping back belong to the run that read them.
  history_.Clear();
  replay_.Clear();
  seekTo_.reset();
}

void Session::BeforeStep() {
  current_.reset();
  fetched_.reset();
  depthCellBefore_ = (*state_->Cells)[machine::StackDepthCell];
}

bool Session::BeforeFetch(std::int32_t record) {
  current_ = record;
  if (resuming_) {
    resuming_ = false;
    return true;
  }
  if (pending_ == StopReason::None && interrupt_ != nullptr && *interrupt_ != 0) {
    pending_ = StopReason::Interrupt;
  }
  if (pending_ == StopReason::None && stops_.HasBreakpoints()) {
    if (const std::optional<int> number = stops_.HitAt(record, View())) {
      pending_ = StopReason::Breakpoint;
      hit_ = *number;
    }
  }
  if (pending_ == StopReason::None && until_ == record) pending_ = StopReason::Until;
  return pending_ == StopReason::None;
}

void Session::BeforeExecute(std::int32_t record, const machine::TZELKInstruction& ins) {
  fetched_ = ins;
  if (history_.On()) {
    history_.Add(
        UndoLog::Before(*state_, record, depthCellBefore_, UndoLog::WrittenCell(ins, *state_)));
  }
  stops_.NoteWatched(*state_);
}

void Session::AfterExecute(std::optional<std::int32_t>) {
  if (replay_.HasRead()) {
    if (std::optional<std::string> line = replay_.TakeRead()) history_.AddLine(std::move(*line));
  }
  if (stepsLeft_ > 0 && --stepsLeft_ == 0) pending_ = StopReason::Step;
  if (!stops_.HasWatchpoints()) return;
  stops_.ForEachChanged(View(), [&](const Watchpoint& point, std::uint32_t now) {
    SayWatched({point.Number, point.Cell, point.Before, now});
    pending_ = StopReason::Watch;
  });
}

void Session::SayWatched(const WatchChange& change) {
  Say("Watchpoint " + std::to_string(change.Number) + ": [" + std::to_string(change.Cell) + "] " +
      Value(change.From) + " -> " + Value(change.To) + "\n");
}

Resume Session::Stopped() {
  stopped_ = pending_;
  pending_ = StopReason::None;
  if (stopped_ == StopReason::Breakpoint) Say("Breakpoint " + std::to_string(hit_) + "\n");
  if (stopped_ == StopReason::Interrupt) Say("Interrupted\n");
  until_.reset();
  if (current_) ShowLocation(*current_, std::nullopt);
  ShowDisplays();
  lastWasList_ = false;
  return Prompt();
}

void Session::Ended(machine::StepOutcome outcome) {
  running_ = false;
  end_.Outcome = outcome;
}

void Session::FailedInCycle(std::exception_ptr failure) {
  running_ = false;
  end_.Failure = std::move(failure);
  end_.FailedRecord = current_;
  end_.FailedInstruction = fetched_;
}

void Session::FailedOutside(std::exception_ptr failure) {
  running_ = false;
  end_ = RunEnd::Outside(std::move(failure));
}

void Session::ReviveAfterStepBack(std::uint32_t steps) {
  if (!atEnd_ || running_ || steps == 0) return;
  running_ = true;
  end_ = RunEnd();
  // Only EXIT sets the exit value, and it ends the run: before it the value was a fresh
  // machine's, 0.
  state_->ExitValue = 0;
}

void Session::ReportEnd() {
  lastWasList_ = false;
  if (end_.Failure) {
    WithFailure(end_.Failure, [&](const failures::Exception& f) {
      std::string where = "Failure: ";
      if (end_.FailedRecord) {
        where = std::string(end_.FailedInstruction ? "Failure at " : "Failure fetching ") +
                RecordIndex(*end_.FailedRecord) + ": ";
      }
      Say(where + FailureName(f) + "\n");
    });
    if (end_.FailedRecord && end_.FailedInstruction) {
      ShowLocation(*end_.FailedRecord, end_.FailedInstruction);
      std::string cells;
      for (const std::uint32_t cell : OperandCells(*end_.FailedInstruction, *state_)) {
        cells += cells.empty() ? "" : "  ";
        cells += cell < machine::CellCount
                     ? "[" + std::to_string(cell) + "] = " + Value((*state_->Cells)[cell])
                     : "[" + std::to_string(cell) + "] is no cell";
      }
      if (!cells.empty()) Say(cells + "\n");
    }
    Say(FlagsLine(*state_) + "\n");
  } else if (end_.Outcome == machine::StepOutcome::Exited) {
    Say("The program exited with value " + std::to_string(state_->ExitValue) + ".\n");
  } else if (end_.Outcome == machine::StepOutcome::EndOfFile) {
    Say("The program reached the end of its file: exit value " + std::to_string(state_->ExitValue) +
        ".\n");
  }
  // Past the end the listing shows the file as the next run will find it.
  program_.Unpin();
}

Resume Session::AfterEnd() {
  atEnd_ = true;
  const Resume resume = Prompt();
  atEnd_ = false;
  // Stepped back into the run: a command goes on with it, in the file as it now is.
  if (running_ && resume == Resume::Go) return Resume::Reopen;
  return resume == Resume::Go ? Resume::Quit : resume;
}

Resume Session::Prompt() {
  for (;;) {
    const std::optional<std::string> line = console_.ReadCommand(kPrompt);
    if (!line) {
      // Leaves the terminal on a line of its own.
      Say("");
      return Resume::Quit;
    }
    std::string_view command = Trim(*line);
    if (command.empty()) {
      if (lastCommand_.empty()) continue;
      command = lastCommand_;
    } else {
      lastCommand_ = std::string(command);
    }
    // A copy: the command may replace lastCommand_ no more, but the view must outlive it.
    const std::string text(command);
    if (const std::optional<Resume> resume = Execute(text, running_)) return *resume;
  }
}

void Session::ShowLocation(std::int32_t record, std::optional<machine::TZELKInstruction> fetched) {
  NoteReplaced();
  Say(view_.Location(record, fetched));
}

void Session::NoteReplaced() {
  // What is shown comes from the file that runs, which is no longer the one under the name
  // once the program has been assembled anew.
  if (!toldReplaced_ && program_.Replaced()) {
    toldReplaced_ = true;
    Say("The file '" + program_.Name() +
        "' has been replaced since the run started: shown and run is the file it opened; run "
        "starts the new one.\n");
  }
}

}  // namespace zelk::debugger

// The prompt's front end: what is said at a stop and at the end, and the prompt. The commands are
// in command_table.cpp.
#include "debugger/session.h"

#include <utility>

#include "debugger/display.h"
#include "debugger/parse_argument.h"

namespace zelk::debugger {
namespace {

// Decides before each fetch whether the run goes on, and talks to the user when it does not.
// StartRun, BeforeFetch and AfterExecute put a reason into pending_; while one is there
// BeforeFetch returns false, and Stopped then clears it, shows the place and takes commands.
// Ended, FailedInCycle and FailedOutside just record the result in end_, which ReportEnd prints
// later, before AfterEnd takes commands again. Both kinds of prompt share one loop, which lasts
// until a command yields a Resume or the input ends.
constexpr std::string_view kPrompt = "(zdb) ";

}  // namespace

Session::Session(Parts parts)
    : console_(parts.Console),
      program_(parts.Program),
      source_(parts.Source),
      view_(parts.Program, parts.Source),
      core_({.Console = parts.Console,
             .Front = *this,
             .Program = &parts.Program,
             .Interrupt = parts.Interrupt}) {}

void Session::StartRun() {
  core_.StartRun();
  toldReplaced_ = false;
  atEnd_ = false;
  lastWasList_ = false;
}

void Session::Watched(const WatchChange& change) {
  Say("Watchpoint " + std::to_string(change.Number) + ": [" + std::to_string(change.Cell) + "] " +
      Value(change.From) + " -> " + Value(change.To) + "\n");
}

Resume Session::Stopped(const StopReport& report) {
  if (report.Breakpoint) Say("Breakpoint " + std::to_string(*report.Breakpoint) + "\n");
  if (report.Reason == StopReason::Interrupt) Say("Interrupted\n");
  if (report.Record) ShowLocation(*report.Record, std::nullopt);
  ShowDisplays();
  lastWasList_ = false;
  return Prompt();
}

void Session::ReportEnd() {
  lastWasList_ = false;
  const RunEnd& end = core_.End();
  const machine::MachineState& state = core_.State();
  if (end.Failure) {
    WithFailure(end.Failure, [&](const failures::Exception& f) {
      std::string where = "Failure: " + view_.MissingFile();
      if (end.FailedRecord) {
        const std::string line = view_.FileLine(*end.FailedRecord);
        where = std::string(end.FailedInstruction ? "Failure at " : "Failure fetching ") +
                RecordIndex(*end.FailedRecord) + (line.empty() ? "" : " (" + line + ")") + ": ";
      }
      Say(where + FailureName(f) + "\n");
    });
    if (end.FailedRecord && end.FailedInstruction) {
      ShowLocation(*end.FailedRecord, end.FailedInstruction);
      std::string cells;
      for (const std::uint32_t cell : OperandCells(*end.FailedInstruction, state)) {
        cells += cells.empty() ? "" : "  ";
        cells += cell < machine::CellCount
                     ? "[" + std::to_string(cell) + "] = " + Value((*state.Cells)[cell])
                     : "[" + std::to_string(cell) + "] is no cell";
      }
      if (!cells.empty()) Say(cells + "\n");
    }
    Say(FlagsLine(state) + "\n");
  } else if (end.Outcome == machine::StepOutcome::Exited) {
    Say("The program exited with value " + std::to_string(state.ExitValue) + ".\n");
  } else if (end.Outcome == machine::StepOutcome::EndOfFile) {
    Say("The program reached the end of its file: exit value " + std::to_string(state.ExitValue) +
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
  if (core_.Running() && resume == Resume::Go) return Resume::Reopen;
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
    if (const std::optional<Resume> resume = Execute(text, core_.Running())) return *resume;
  }
}

void Session::ShowLocation(std::int32_t record, std::optional<machine::TZELKInstruction> fetched) {
  NoteReplaced();
  Say(view_.Location(record, fetched));
}

// The flag is tested first, so once the notice is given the file's identity is not looked up again
// in this run.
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

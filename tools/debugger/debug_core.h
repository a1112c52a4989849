// The debugger's core, under each of its front ends (the prompt, the debug adapter, the page): a
// run on the machine's own stepping loop (drive.h), where it stops, the history that steps back
// through it, the edits made at a stop, and what a stop reports, as data. The front ends turn
// their commands into its calls and its reports into their words.
#pragma once

#include <csignal>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "debugger/expression.h"
#include "debugger/history.h"
#include "debugger/record_source.h"
#include "debugger/run_end.h"
#include "debugger/stop_list.h"
#include "machine/console_port.h"
#include "machine/execution_loop.h"
#include "machine/instruction.h"
#include "machine/machine_state.h"
#include "machine/mapped_cycle.h"

namespace zelk::debugger {

// The instructions a free run takes between two looks at the interrupt and the front end's poll:
// a few milliseconds at most.
inline constexpr std::int64_t kFreeStretch = 65'536;

// What a front end chose at a stop.
enum class Resume {
  Go,       // run on (or, after the end, nothing more to run)
  Restart,  // start the program again
  Quit,
  Reopen,  // after stepping back from the end: run on in the program file opened anew
  Leave,   // out of the loop with the run where it stands, to be driven on later (the page)
};

enum class StopReason { None, Entry, Step, Breakpoint, Watch, Interrupt, Until };

struct WatchChange {
  int Number = 0;
  std::uint32_t Cell = 0;
  std::uint32_t From = 0;  // before the instruction, or the step back
  std::uint32_t To = 0;    // after it
};

// Why the run stopped before a fetch, and where.
struct StopReport {
  StopReason Reason = StopReason::None;
  std::optional<std::int32_t> Record;
  std::optional<int> Breakpoint;     // the breakpoint it stopped at
  std::vector<WatchChange> Watched;  // the watched cells the last instruction changed
};

// What a step back did.
struct SteppedBack {
  std::uint32_t Steps = 0;           // instructions undone
  std::optional<int> Breakpoint;     // reverse-continue stopped at it
  std::vector<WatchChange> Watched;  // what stopped it going back, if a watched cell did
  bool Interrupted = false;
  bool OutOfHistory = false;  // no older step: the run's start, or the oldest kept
  bool Revived = false;       // it stepped back into a run that had ended
};

class DebugCore {
 public:
  // What the core asks of its front end.
  class FrontEnd {
   public:
    virtual ~FrontEnd() = default;
    // The run stopped before a fetch: the front end takes its commands, then says how to go on.
    virtual Resume Stopped(const StopReport& report) = 0;
    // As soon as a watched cell has changed, before the stop it makes.
    virtual void Watched(const WatchChange&) {}
    // Before every fetch, when Parts::Polls, or between free stretches unless
    // Parts::PollsEveryFetch: false leaves the run (Stopped is asked next).
    virtual bool Poll() { return true; }
    // A console read found no line: Go reads again.
    virtual Resume WaitForInput() { return Resume::Go; }
  };

  struct Parts {
    // The program's console, beneath the lines that stepping back gives back.
    machine::ConsolePort& Console;
    FrontEnd& Front;
    RecordSource* Program = nullptr;  // may come later, with UseProgram
    // Set from outside (Ctrl+C): the run stops before the next fetch.
    volatile std::sig_atomic_t* Interrupt = nullptr;
    bool Polls = false;  // the front end's Poll before every fetch
    // Poll counts the fetches (a budget of steps): the run never goes in free stretches, which
    // poll only between them.
    bool PollsEveryFetch = false;
    bool NotesOperands = false;  // keeps the cells that the instructions name (Touched)
  };

  explicit DebugCore(Parts parts);
  void UseProgram(RecordSource& program) { program_ = &program; }

  // A fresh machine, stopped before the first instruction when `stopAtEntry`.
  void StartRun(bool stopAtEntry = true);

  // What the machine loop (drive.h) asks of a session, around each cycle.
  // Lines that stepping back gave back are read again first.
  machine::ConsolePort& Console() { return replay_; }
  machine::MachineState& State() { return *state_; }
  // Where the file must be moved before the next cycle, after jump or stepping back.
  std::optional<std::int32_t> TakeSeek() { return std::exchange(seekTo_, std::nullopt); }
  // The run's program file is open: its records are the ones shown.
  void Opened() {
    if (program_ != nullptr) program_->Pin();
  }
  void BeforeStep() {
    current_.reset();
    fetched_.reset();
    depthCellBefore_ = (*state_->Cells)[machine::StackDepthCell];
  }
  bool BeforeFetch(std::int32_t record);
  void BeforeExecute(std::int32_t record, const machine::TZELKInstruction& ins);
  bool WantsJumpTarget() const { return false; }
  void AfterExecute(std::optional<std::int32_t> jumpedTo);
  // Reports the stop to the front end and goes on as it says.
  Resume Stopped();
  void Ended(machine::StepOutcome outcome);
  // A failure raised in a cycle, kept until the file is closed.
  void FailedInCycle(std::exception_ptr failure);
  // A failure of the existence test, the open or the close; it replaces one in flight.
  void FailedOutside(std::exception_ptr failure);
  // The fetch of a console read that found no line was taken back: it is asked again.
  void FetchUndone(std::int32_t record);
  Resume WaitForInput() { return front_.WaitForInput(); }
  // Whether nothing but the interrupt and the front end's poll can stop the run or ask to see a
  // step before the next fetch: then the loop may run the machine's own cycle, unobserved, in
  // stretches, with those two checked between them.
  // Asked before every cycle. With the undo log on, the stretch logs its steps itself.
  bool CanRunFree() const {
    return !pollsEveryFetch_ && pending_ == StopReason::None && !resuming_ && stepsLeft_ == 0 &&
           !until_ && !seekTo_ && !notesOperands_ && !stops_.HasWatchpoints() &&
           replay_.Pending() == 0 && (interrupt_ == nullptr || *interrupt_ == 0);
  }
  // The records a free stretch stops before, for the loop to see to their breakpoints (empty
  // when there is none), or none when they cannot be marked. Valid until the next call.
  std::optional<machine::StopMarks> FreeStops();
  // A stretch ended: the cycle it ended in, and its instruction once fetched, as the stepwise
  // loop leaves them, and the `steps` it ran.
  void RanFree(std::optional<std::int32_t> record, std::optional<machine::TZELKInstruction> ins,
               std::int64_t steps);
  // Where a free stretch logs its steps, none while the log is off; empty. Valid until the next
  // call.
  machine::StepLog* FreeLog();
  // The steps the stretch logged there, into the undo log (on every way out of the stretch).
  void KeepLogged();

  // The run.
  bool HasMachine() const { return state_ != nullptr; }
  bool Running() const { return running_; }
  // The record of the cycle under way or stopped before; none before the first fetch.
  std::optional<std::int32_t> Position() const { return current_; }
  // The instruction of the cycle under way, once fetched.
  const std::optional<machine::TZELKInstruction>& Fetched() const { return fetched_; }
  // The instructions run since the start (a failing one too), less those stepped back: which
  // step of the run it stands at, the same on every run of the program with the same input.
  std::uint64_t Steps() const { return steps_; }
  // How the run ended, once it has.
  const RunEnd& End() const { return end_; }
  MachineView View() const { return MachineView::Of(*state_, current_.value_or(0)); }
  // The cells the instructions have named and those set at a stop, with Parts::NotesOperands.
  const std::set<std::uint32_t>& Touched() const { return touched_; }

  // How the run goes on from a stop; the record stopped at runs without stopping again.
  void Continue();
  void Step(std::uint64_t count);
  // Until the record is reached, or something else stops the run.
  void Until(std::int32_t record);
  // Goes on from the record; a breakpoint there stops the run at once.
  void Jump(std::int32_t record);
  // Stops the running program before its next fetch.
  void Pause();
  // Whether the run is to stop before its next fetch.
  bool StopPending() const { return pending_ != StopReason::None; }

  // Where to stop.
  StopList& Stops() { return stops_; }
  // A breakpoint, or the one at that record already (second: false, its condition unchanged).
  std::pair<Breakpoint, bool> AddBreakpoint(std::int32_t record,
                                            std::optional<Expression> condition);
  Watchpoint AddWatchpoint(std::uint32_t cell, std::optional<Expression> condition);
  // False when there is no stop of that number.
  bool SetCondition(int number, std::optional<Expression> condition);

  // Changes made at a stop: kept in the undo log, so that stepping back undoes them too.
  void SetCell(std::uint32_t cell, std::uint32_t value);
  void SetFlags(bool equal, bool armed);
  void PushValue(std::uint32_t value);
  std::optional<std::uint32_t> PopValue();  // none on an empty stack
  // Moves the position; the next resume goes on from there.
  void MoveTo(std::int32_t record);

  // Stepping back. A step back into a run that has ended (at its exit, its end or its failure)
  // makes it live again.
  // Undoes up to `count` instructions; a watched cell that changes stops it.
  SteppedBack StepBack(std::uint32_t count);
  // Undoes instructions until a breakpoint, a watched change or the start.
  SteppedBack ReverseContinue();
  UndoLog& History() { return history_; }
  const UndoLog& History() const { return history_; }
  // The last `count` instructions, oldest first, with what each changed, as the trace writes.
  std::vector<std::string> HistoryLines(std::size_t count);

 private:
  // Undoes the newest instruction of the log, with the edits after it; false when there is none.
  // The watched cells that changed are added to `watched`.
  bool UndoOne(std::vector<WatchChange>& watched);
  void Revive(SteppedBack& back);
  void NoteEdit(std::uint32_t cell);
  void ClearInterrupt() {
    if (interrupt_ != nullptr) *interrupt_ = 0;
  }

  FrontEnd& front_;
  RecordSource* program_;
  volatile std::sig_atomic_t* interrupt_;
  bool polls_;
  bool pollsEveryFetch_;
  bool notesOperands_;

  std::unique_ptr<machine::TZELKStack> stack_;
  std::unique_ptr<machine::MachineState> state_;
  bool running_ = false;

  // The cycle under way, or the last one.
  std::optional<std::int32_t> current_;
  std::optional<machine::TZELKInstruction> fetched_;
  std::uint64_t steps_ = 0;

  // When to stop.
  StopReason pending_ = StopReason::None;
  std::optional<int> hit_;
  std::vector<WatchChange> watched_;  // since the last stop
  std::uint64_t stepsLeft_ = 0;       // 0: until something else stops the run
  bool resuming_ = false;             // the record stopped at runs without stopping again
  bool resumedThisFetch_ = false;
  std::optional<std::int32_t> until_;  // until's place, until the next stop

  RunEnd end_;
  StopList stops_;
  std::set<std::uint32_t> touched_;
  std::vector<std::uint8_t> marks_;   // FreeStops': a byte for each record up to the last one
  std::vector<std::int32_t> marked_;  // the records marked in marks_

  // Stepping back.
  ReplayingConsole replay_;
  UndoLog history_;
  std::uint32_t depthCellBefore_ = 0;  // cell 255 before the cycle under way
  // FreeLog's room: in the log's ring where it can be, else apart (made at the first need).
  std::unique_ptr<machine::LoggedStep[]> stretchSteps_;
  machine::StepLog stretchLog_;
  bool loggedInPlace_ = false;
  std::optional<std::int32_t> seekTo_;
};

}  // namespace zelk::debugger

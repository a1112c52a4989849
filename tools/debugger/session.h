// A debugging session over the machine's own stepping loop: where to stop, what to say at a stop
// and at the end, and the prompt; its commands are in command_table.cpp. The loop runs in drive.h.
#pragma once

#include <csignal>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "debugger/command_table.h"
#include "debugger/expression.h"
#include "debugger/history.h"
#include "debugger/parse_argument.h"
#include "debugger/program_view.h"
#include "debugger/record_source.h"
#include "debugger/run_end.h"
#include "debugger/shared_console.h"
#include "debugger/source_view.h"
#include "debugger/stop_list.h"
#include "machine/execution_loop.h"
#include "machine/instruction.h"
#include "machine/machine_state.h"

namespace zelk::debugger {

class Session {
 public:
  struct Parts {
    SharedConsole& Console;
    RecordSource& Program;
    const SourceView* Source = nullptr;  // with --source
    // Set from outside (Ctrl+C): the run stops before the next fetch.
    volatile std::sig_atomic_t* Interrupt = nullptr;
  };

  explicit Session(Parts parts);

  // The program's console: lines that stepping back gave back are read again first.
  machine::ConsolePort& Console() { return replay_; }
  machine::MachineState& State() { return *state_; }
  // Where the file must be moved before the next cycle, after jump or stepping back.
  std::optional<std::int32_t> TakeSeek() { return std::exchange(seekTo_, std::nullopt); }

  // A fresh machine, stopped before the first instruction.
  void StartRun();
  // The run's program file is open: its records are the ones shown.
  void Opened() { program_.Pin(); }

  // Around each cycle of the loop, in this order.
  void BeforeStep();
  bool BeforeFetch(std::int32_t record);
  void BeforeExecute(std::int32_t record, const machine::TZELKInstruction& ins);
  // Only the trace asks where a jump went.
  bool WantsJumpTarget() const { return false; }
  void AfterExecute(std::optional<std::int32_t> jumpedTo);

  // The run stopped before a fetch: says why and where, then takes commands.
  Resume Stopped();
  // EXIT or the end of the file; what it means is said once the file is closed.
  void Ended(machine::StepOutcome outcome);
  // A failure raised in a cycle, kept until the file is closed.
  void FailedInCycle(std::exception_ptr failure);
  // A failure of the existence test, the open or the close; it replaces one in flight.
  void FailedOutside(std::exception_ptr failure);

  // After the close: how the run ended, if it did.
  void ReportEnd();
  // After the end: commands until the user starts the program again or quits, or steps back
  // into the run (Reopen: it goes on from where that left it, once the file is open again).
  Resume AfterEnd();

  // The commands as calls, for a front end without the prompt: each acts and returns what
  // happened as data; the prompt's commands write their text from that. Those that change the
  // machine are for a stop of a running program.
  std::optional<std::int32_t> Position() const { return current_; }
  bool Running() const { return running_; }
  StopList& Stops() { return stops_; }
  MachineView View() const;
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

  struct WatchChange {
    int Number = 0;
    std::uint32_t Cell = 0;
    std::uint32_t From = 0;  // before the step back
    std::uint32_t To = 0;    // after it
  };
  struct SteppedBack {
    std::uint32_t Steps = 0;           // instructions undone
    std::optional<int> Breakpoint;     // reverse-continue stopped at it
    std::vector<WatchChange> Watched;  // what stopped it going back, if a watched cell did
    bool Interrupted = false;
    bool OutOfHistory = false;  // no older step: the run's start, or the oldest kept
  };
  // Undoes up to `count` instructions; a watched cell that changes stops it.
  SteppedBack StepBack(std::uint32_t count);
  // Undoes instructions until a breakpoint, a watched change or the start.
  SteppedBack ReverseContinue();
  // Whether steps were dropped for the budget, so the oldest kept is not the start.
  bool HistoryDropped() const { return history_.Dropped(); }
  // The last `count` instructions, oldest first, with what each changed, as the trace writes.
  std::vector<std::string> History(std::size_t count);

 private:
  enum class StopReason { None, Entry, Step, Breakpoint, Watch, Interrupt, Until };
  friend std::span<const Command> Commands();

  // Commands until one resumes the run, restarts it or quits.
  Resume Prompt();
  std::optional<Resume> Execute(std::string_view command, bool running);
  // At AfterEnd's prompt, with steps kept to step back through.
  bool CanStepBackFromTheEnd() const { return atEnd_ && !history_.Empty(); }
  // After stepping back from the end: the run is live again, and has not exited.
  void ReviveAfterStepBack(std::uint32_t steps);

  // The commands of the table.
  std::optional<Resume> Step(std::string_view args);
  std::optional<Resume> Continue(std::string_view args);
  std::optional<Resume> Run(std::string_view args);
  std::optional<Resume> Quit(std::string_view args);
  std::optional<Resume> Break(std::string_view args);
  std::optional<Resume> Delete(std::string_view args);
  std::optional<Resume> Info(std::string_view args);
  std::optional<Resume> Watch(std::string_view args);
  std::optional<Resume> Print(std::string_view args);
  std::optional<Resume> PrintText(std::string_view args);
  std::optional<Resume> ShowStack(std::string_view args);
  std::optional<Resume> ShowFlags(std::string_view args);
  std::optional<Resume> List(std::string_view args);
  std::optional<Resume> Help(std::string_view args);
  std::optional<Resume> Condition(std::string_view args);
  std::optional<Resume> Set(std::string_view args);
  std::optional<Resume> Push(std::string_view args);
  std::optional<Resume> Pop(std::string_view args);
  std::optional<Resume> Jump(std::string_view args);
  std::optional<Resume> Until(std::string_view args);
  std::optional<Resume> Display(std::string_view args);
  std::optional<Resume> Undisplay(std::string_view args);
  std::optional<Resume> Examine(std::string_view args);
  std::optional<Resume> ReverseStep(std::string_view args);
  std::optional<Resume> ReverseContinue(std::string_view args);
  // Runs on from the stop; the record stopped at runs without stopping again.
  Resume Go();

  // The parts of the commands above.
  std::optional<Resume> PrintExpression(std::string_view args);
  std::optional<Resume> InfoMachine();
  std::optional<Resume> InfoHistory(std::string_view args);
  std::optional<Resume> InfoDisplay();
  // "LOCATION [if CONDITION]": the location, and the condition when there is one; false after
  // saying what is wrong.
  bool ReadLocation(std::string_view text, Location& location,
                    std::optional<Expression>& condition);
  // With `cellFirst`, a text that reads as a CELL is that cell (print 10 is cell 10).
  std::optional<Expression> ReadExpression(std::string_view text, bool cellFirst = false);
  // "[N]" of step, reverse-step and info history: 1 or more, `count` when not given; false
  // after saying what is wrong.
  bool ReadCount(std::string_view args, std::string_view command, std::uint32_t& count);
  // A CELL; none after saying what is wrong.
  std::optional<std::uint32_t> ReadCell(std::string_view text);
  // The LOCATION of jump and until, which take no condition.
  std::optional<std::int32_t> ReadPlainLocation(std::string_view args, std::string_view command);
  // Before a change the user makes at a stop: kept in the log, so that stepping back undoes it.
  void NoteEdit(std::uint32_t cell);
  // Undoes the newest instruction of the log, with the edits after it; false when there is none.
  // The watched cells that changed are added to `watched`.
  bool UndoOne(std::vector<WatchChange>& watched);
  // Says what a step back did, and where it is.
  void SayStepBack(const SteppedBack& back, bool stopWords);
  void ShowDisplays();
  // "Watchpoint 2: [10] 5 -> 4".
  void SayWatched(const WatchChange& change);
  struct Shown;
  std::string DisplayLine(const Shown& shown) const;

  // "=> 0003  mov [10], [11]", and the source line under it.
  void ShowLocation(std::int32_t record, std::optional<machine::TZELKInstruction> fetched);
  // Says once a run that the name now has another file than the one that runs.
  void NoteReplaced();
  void Say(std::string_view text) { console_.Say(text); }

  SharedConsole& console_;
  RecordSource& program_;
  const SourceView* source_;
  volatile std::sig_atomic_t* interrupt_;
  ProgramView view_;

  std::unique_ptr<machine::TZELKStack> stack_;
  std::unique_ptr<machine::MachineState> state_;
  bool running_ = false;

  // The cycle under way, or the last one.
  std::optional<std::int32_t> current_;
  std::optional<machine::TZELKInstruction> fetched_;

  // When to stop.
  StopReason pending_ = StopReason::None;
  StopReason stopped_ = StopReason::None;
  int hit_ = 0;
  std::uint64_t stepsLeft_ = 0;  // 0: until something else stops the run
  bool resuming_ = false;        // the record stopped at runs without stopping again

  // How the run ended.
  RunEnd end_;
  bool atEnd_ = false;  // AfterEnd's prompt

  StopList stops_;
  std::optional<std::int32_t> until_;  // until's place, until the next stop

  // Stepping back.
  ReplayingConsole replay_;
  UndoLog history_;
  std::uint32_t depthCellBefore_ = 0;  // cell 255 before the cycle under way
  std::optional<std::int32_t> seekTo_;
  bool toldOutputStays_ = false;  // once a session

  struct Shown {
    int Number = 0;
    char Format = 0;
    Expression What;
  };
  std::vector<Shown> displays_;
  int nextDisplay_ = 1;
  char format_ = 0;         // the letter after the command's '/', as in print/x
  std::string formatText_;  // all of what follows it, as in x/8x

  std::string lastCommand_;
  bool lastWasList_ = false;
  bool toldReplaced_ = false;  // the notice that the name has another file now, once a run
};

}  // namespace zelk::debugger

// The debugger's core: the run's stops, its undo log and stepping back, the edits made at a stop.
#include "debugger/debug_core.h"

#include <utility>

#include "debugger/display.h"
#include "debugger/tracer.h"

namespace zelk::debugger {
namespace {

std::string Bit(bool value) { return value ? "1" : "0"; }

// The records a free run marks for its breakpoints: 4 MiB of marks at most.
constexpr std::int32_t kFarthestMark = std::int32_t{1} << 22;

}  // namespace

DebugCore::DebugCore(Parts parts)
    : front_(parts.Front),
      program_(parts.Program),
      interrupt_(parts.Interrupt),
      polls_(parts.Polls),
      pollsEveryFetch_(parts.PollsEveryFetch),
      notesOperands_(parts.NotesOperands),
      replay_(parts.Console) {}

// Rebuilds the machine and clears what belongs to the last run: position, step count, pending
// stop, log and end. stops_ and touched_ are left alone, so breakpoints, watchpoints and the cells
// noted so far carry over into the new run.
void DebugCore::StartRun(bool stopAtEntry) {
  // The old state goes first because it was built on the old stack, which the next line destroys.
  state_.reset();
  stack_ = std::make_unique<machine::TZELKStack>();
  state_ = std::make_unique<machine::MachineState>(*stack_);
  running_ = true;
  current_.reset();
  fetched_.reset();
  steps_ = 0;
  // Undoes the Pin of Opened, which pins the program again once the new run's file is open.
  if (program_ != nullptr) program_->Unpin();
  pending_ = stopAtEntry ? StopReason::Entry : StopReason::None;
  hit_.reset();
  watched_.clear();
  stepsLeft_ = 0;
  resuming_ = false;
  resumedThisFetch_ = false;
  until_.reset();
  end_ = RunEnd();
  // Lines given back by stepping back belong to the run that read them.
  history_.Clear();
  replay_.Clear();
  seekTo_.reset();
}

// Returns true to let the fetch go ahead and false to stop before it. The first reason found wins:
// one already pending from the last instruction, then the interrupt, a breakpoint, and last the
// until record.
bool DebugCore::BeforeFetch(std::int32_t record) {
  current_ = record;
  if (polls_ && !front_.Poll()) return false;
  resumedThisFetch_ = resuming_;
  // One fetch after a resume skips every check below, or a breakpoint at the record stopped at
  // would hold the run there for good. A reason already pending is not lost: it stops the run at
  // the following fetch.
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
      hit_ = number;
    }
  }
  if (pending_ == StopReason::None && until_ == record) pending_ = StopReason::Until;
  return pending_ == StopReason::None;
}

// Runs once the instruction is known but before it changes anything, since the undo entry and the
// watched values must hold the state it found. The step is counted here, so an instruction that
// then fails counts too.
void DebugCore::BeforeExecute(std::int32_t record, const machine::TZELKInstruction& ins) {
  fetched_ = ins;
  ++steps_;
  if (history_.On()) {
    history_.Add(
        UndoLog::Before(*state_, record, depthCellBefore_, UndoLog::WrittenCell(ins, *state_)));
  }
  if (notesOperands_) {
    for (const std::uint32_t cell : OperandCells(ins, *state_)) {
      // An operand can be a number beyond the memory, and such a number names no cell.
      if (cell < machine::CellCount) touched_.insert(cell);
    }
  }
  stops_.NoteWatched(*state_);
}

// Settles what the instruction did. A console line it read goes into the log, so that stepping
// back can give it back, and the stops it causes are left in pending_ for the next BeforeFetch.
void DebugCore::AfterExecute(std::optional<std::int32_t>) {
  if (replay_.HasRead()) {
    if (std::optional<std::string> line = replay_.TakeRead()) history_.AddLine(std::move(*line));
  }
  // After Step(3) the count goes 3, 2, 1, 0 and the third instruction sets the stop. At 0
  // beforehand nothing is counted. A watched change found below replaces Step as the reason.
  if (stepsLeft_ > 0 && --stepsLeft_ == 0) pending_ = StopReason::Step;
  if (!stops_.HasWatchpoints()) return;
  stops_.ForEachChanged(View(), [&](const Watchpoint& point, std::uint32_t now) {
    const WatchChange change{point.Number, point.Cell, point.Before, now};
    watched_.push_back(change);
    front_.Watched(change);
    pending_ = StopReason::Watch;
  });
}

// Reason and watched changes are moved out before the front end is called, so the next stop starts
// empty and a reason set during the call is kept. Any stop ends a pending until, not only the one
// that reached its record.
Resume DebugCore::Stopped() {
  StopReport report;
  report.Reason = std::exchange(pending_, StopReason::None);
  report.Record = current_;
  if (report.Reason == StopReason::Breakpoint) report.Breakpoint = hit_;
  report.Watched = std::exchange(watched_, {});
  until_.reset();
  return front_.Stopped(report);
}

std::optional<machine::StopMarks> DebugCore::FreeStops() {
  // Only the bytes set last time are cleared, which spares a pass over the whole table. It comes
  // before the early returns so that none of them leaves stale marks behind.
  for (const std::int32_t record : marked_) marks_[static_cast<std::size_t>(record)] = 0;
  marked_.clear();
  std::vector<std::int32_t> records = stops_.BreakpointRecords();
  if (records.empty()) return machine::StopMarks{};
  for (const std::int32_t record : records) {
    // A mark a byte: a breakpoint far past any program is left to the stepwise loop.
    if (record < 0 || record >= kFarthestMark) return std::nullopt;
  }
  for (const std::int32_t record : records) {
    const auto at = static_cast<std::size_t>(record);
    // The table only grows, and new bytes start at 0. Breakpoints at 3 and 10 need 11 bytes, with
    // those two set to 1.
    if (at >= marks_.size()) marks_.resize(at + 1);
    marks_[at] = 1;
  }
  marked_ = std::move(records);
  return machine::StopMarks{marks_.data(), marks_.size()};
}

// Brings the position, instruction and step count up to date in one go, for a stretch that ran
// without BeforeFetch and BeforeExecute.
void DebugCore::RanFree(std::optional<std::int32_t> record,
                        std::optional<machine::TZELKInstruction> ins, std::int64_t steps) {
  current_ = record;
  fetched_ = ins;
  steps_ += static_cast<std::uint64_t>(steps);
  // With the log off, a line read is kept nowhere.
  replay_.TakeRead();
}

// Offers the stretch space for kFreeStretch steps, in the undo log itself where it has that room,
// else in a separate buffer that is allocated once and reused. loggedInPlace_ remembers which, for
// KeepLogged.
machine::StepLog* DebugCore::FreeLog() {
  if (!history_.On()) return nullptr;
  const auto room = static_cast<std::size_t>(kFreeStretch);
  if (const std::optional<machine::StepLog> inPlace = history_.Room(room)) {
    stretchLog_ = *inPlace;
    loggedInPlace_ = true;
    return &stretchLog_;
  }
  loggedInPlace_ = false;
  if (!stretchSteps_) {
    stretchSteps_ = failures::GuardMemory([] {
      return std::unique_ptr<machine::LoggedStep[]>(new machine::LoggedStep[kFreeStretch]);
    });
  }
  stretchLog_ = machine::StepLog{stretchSteps_.get(), room, 0};
  return &stretchLog_;
}

void DebugCore::KeepLogged() {
  if (loggedInPlace_) {
    history_.Logged(stretchLog_.Count);
  } else {
    history_.AddLogged(stretchLog_.Steps, stretchLog_.Count);
  }
  // With the count back at 0, a second call cannot enter the same steps twice.
  stretchLog_.Count = 0;
}

void DebugCore::Ended(machine::StepOutcome outcome) {
  running_ = false;
  end_.Outcome = outcome;
}

// Record and instruction are copied now, because stepping back changes current_ and fetched_. The
// instruction stays empty if the cycle failed before it was fetched.
void DebugCore::FailedInCycle(std::exception_ptr failure) {
  running_ = false;
  end_.Failure = std::move(failure);
  end_.FailedRecord = current_;
  end_.FailedInstruction = fetched_;
}

void DebugCore::FailedOutside(std::exception_ptr failure) {
  running_ = false;
  end_ = RunEnd::Outside(std::move(failure));
}

void DebugCore::FetchUndone(std::int32_t) {
  // The read runs when its line has come, without a second stop at its record.
  resuming_ = resumedThisFetch_;
}

void DebugCore::Continue() {
  // What is left of a step that a stop cut short is dropped.
  stepsLeft_ = 0;
  resuming_ = true;
  // An interrupt left set from before the resume would stop the run again one instruction later.
  ClearInterrupt();
}

void DebugCore::Step(std::uint64_t count) {
  stepsLeft_ = count;
  resuming_ = true;
  ClearInterrupt();
}

// The resumed fetch skips the until check, so naming the record stopped at runs on until the
// program comes round to it again.
void DebugCore::Until(std::int32_t record) {
  until_ = record;
  Continue();
}

// Unlike Continue it leaves resuming_ alone, which is why a breakpoint at the target is checked on
// the very next fetch.
void DebugCore::Jump(std::int32_t record) {
  MoveTo(record);
  stepsLeft_ = 0;
  ClearInterrupt();
}

void DebugCore::Pause() {
  // A reason already pending says more about the stop, so it is kept.
  if (pending_ == StopReason::None) pending_ = StopReason::Interrupt;
}

std::pair<Breakpoint, bool> DebugCore::AddBreakpoint(std::int32_t record,
                                                     std::optional<Expression> condition) {
  std::pair<Breakpoint, bool> added = stops_.AddBreakpoint(record);
  // The condition goes into the list and into the copy returned. For a breakpoint that was there
  // already the one passed in is dropped.
  if (added.second)
    *stops_.ConditionOf(added.first.Number) = added.first.Condition = std::move(condition);
  return added;
}

Watchpoint DebugCore::AddWatchpoint(std::uint32_t cell, std::optional<Expression> condition) {
  // The cell's present value is the one later changes are measured from, or 0 before any run has
  // made a machine.
  Watchpoint point = stops_.AddWatchpoint(cell, state_ ? (*state_->Cells)[cell] : 0);
  *stops_.ConditionOf(point.Number) = point.Condition = std::move(condition);
  return point;
}

bool DebugCore::SetCondition(int number, std::optional<Expression> condition) {
  std::optional<Expression>* now = stops_.ConditionOf(number);
  if (now == nullptr) return false;
  *now = std::move(condition);
  return true;
}

// Must be called before the edit, since the log entry takes the state as it stands. The qualified
// name is needed because this member hides the free function.
void DebugCore::NoteEdit(std::uint32_t cell) {
  debugger::NoteEdit(history_, *state_, current_.value_or(0), cell);
}

void DebugCore::SetCell(std::uint32_t cell, std::uint32_t value) {
  NoteEdit(cell);
  (*state_->Cells)[cell] = value;
  if (notesOperands_) touched_.insert(cell);
}

void DebugCore::SetFlags(bool equal, bool armed) {
  NoteEdit(UndoStep::kNoCell);
  state_->EqualFlag = equal;
  state_->CompareArmed = armed;
}

void DebugCore::PushValue(std::uint32_t value) {
  NoteEdit(UndoStep::kNoCell);
  state_->Stack.Push(value);
}

std::optional<std::uint32_t> DebugCore::PopValue() {
  // Returning before NoteEdit keeps an edit that changed nothing out of the log.
  if (state_->Stack.Empty()) return std::nullopt;
  NoteEdit(UndoStep::kNoCell);
  return state_->Stack.Pop();
}

// Logged like the other edits, so stepping back undoes the move. The loop picks up seekTo_ through
// TakeSeek and moves the file before the next cycle.
void DebugCore::MoveTo(std::int32_t record) {
  NoteEdit(UndoStep::kNoCell);
  seekTo_ = record;
  current_ = record;
  fetched_.reset();
}

// The step count drops by one however many edits were undone along with the instruction. seekTo_
// is set as well as current_, because the file still stands where the run had got to.
bool DebugCore::UndoOne(std::vector<WatchChange>& watched) {
  const std::optional<std::int32_t> back = UndoWatched(
      history_, *state_, replay_, stops_, [&](const Watchpoint& point, std::uint32_t now) {
        watched.push_back({point.Number, point.Cell, point.Before, now});
      });
  if (!back) return false;
  --steps_;
  current_ = back;
  fetched_.reset();
  seekTo_ = back;
  return true;
}

void DebugCore::Revive(SteppedBack& back) {
  if (running_ || back.Steps == 0) return;
  running_ = true;
  end_ = RunEnd();
  // Only EXIT sets the exit value, and it ends the run: before it the value was a fresh
  // machine's, 0.
  state_->ExitValue = 0;
  back.Revived = true;
}

// With three instructions logged, StepBack(5) undoes 3 and reports OutOfHistory, while StepBack(3)
// does not, as it never asks for a fourth.
SteppedBack DebugCore::StepBack(std::uint32_t count) {
  SteppedBack back;
  while (back.Steps < count && back.Watched.empty()) {
    if (!UndoOne(back.Watched)) {
      back.OutOfHistory = true;
      break;
    }
    ++back.Steps;
  }
  Revive(back);
  return back;
}

// Each check follows an undo, so a breakpoint at the starting record does not stop it at once.
// Conditions see the state as it was before the record ran, as they do going forward.
SteppedBack DebugCore::ReverseContinue() {
  SteppedBack back;
  ClearInterrupt();
  for (;;) {
    if (!UndoOne(back.Watched)) {
      back.OutOfHistory = true;
      break;
    }
    ++back.Steps;
    if (!back.Watched.empty()) break;
    if (const std::optional<int> number = stops_.HitAt(*current_, View())) {
      back.Breakpoint = number;
      break;
    }
    if (interrupt_ != nullptr && *interrupt_ != 0) {
      *interrupt_ = 0;
      back.Interrupted = true;
      break;
    }
  }
  Revive(back);
  return back;
}

std::vector<std::string> DebugCore::HistoryLines(std::size_t count) {
  // The newest steps that are instructions, oldest first.
  std::vector<std::size_t> shown;
  // k stays one above the index it looks at, so the unsigned count ends at 0 without wrapping.
  for (std::size_t k = history_.Size(); k > 0 && shown.size() < count; --k) {
    if (!history_.At(k - 1).Is(UndoStep::kEdit)) shown.push_back(k - 1);
  }
  const std::int32_t recordCount = program_ != nullptr ? program_->RecordCount() : 0;
  std::vector<std::string> lines;
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    const std::size_t k = *it;
    const UndoStep& step = history_.At(k);
    // What the step left is what the next entry found, or the machine as it is now.
    const bool last = k + 1 == history_.Size();
    const UndoStep* next = last ? nullptr : &history_.At(k + 1);
    const std::size_t depth = next ? next->Depth : state_->Stack.Size();
    const bool equal = next ? next->Is(UndoStep::kEqual) : state_->EqualFlag;
    const bool armed = next ? next->Is(UndoStep::kArmed) : state_->CompareArmed;
    const std::optional<std::int32_t> went = next ? std::optional(next->Record) : current_;

    std::string changes;
    auto add = [&](const std::string& change) {
      changes += (changes.empty() ? "" : "  ") + change;
    };
    const std::vector<machine::RecordBytes> bytes = program_ != nullptr
                                                        ? program_->Records(step.Record, 1)
                                                        : std::vector<machine::RecordBytes>();
    const std::optional<machine::TZELKInstruction> ins =
        bytes.empty() ? std::nullopt : std::optional(machine::DecodeInstruction(bytes[0]));
    if (step.Cell != UndoStep::kNoCell) {
      std::uint32_t after = (*state_->Cells)[step.Cell];
      // The next entry for the same cell holds in Old what this step left there. If this step
      // turned 0 into 7, that entry's Old is 7 and the line shows 0 -> 7. Without such an entry
      // the cell still holds the value.
      for (std::size_t j = k + 1; j < history_.Size(); ++j) {
        if (history_.At(j).Cell == step.Cell) {
          after = history_.At(j).Old;
          break;
        }
      }
      if (after != step.Old) {
        add("[" + std::to_string(step.Cell) + "] " + Value(step.Old) + " -> " + Value(after));
      }
    }
    if (depth != step.Depth) {
      add("depth " + std::to_string(step.Depth) + " -> " + std::to_string(depth));
    }
    if (equal != step.Is(UndoStep::kEqual)) {
      add("EqualFlag " + Bit(step.Is(UndoStep::kEqual)) + " -> " + Bit(equal));
    }
    if (armed != step.Is(UndoStep::kArmed)) {
      add("CompareArmed " + Bit(step.Is(UndoStep::kArmed)) + " -> " + Bit(armed));
    }
    // A jump is shown only when the run went elsewhere than the next record. The sum is done in 64
    // bits so that the largest record number cannot overflow.
    if (ins && machine::IsJump(ins->OpCode) && went &&
        std::int64_t{*went} != std::int64_t{step.Record} + 1) {
      add("jump " + RecordIndex(*went));
    }
    lines.push_back(ins ? TraceLine(step.Record, *ins, recordCount, changes)
                        : RecordIndex(step.Record) + "  (no record there now)  " + changes);
  }
  return lines;
}

}  // namespace zelk::debugger

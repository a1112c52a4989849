// Stepping back: what each instruction changed, kept so that the machine can be put back as it
// was before it, within a budget of steps; and the lines the undone steps read, to be read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "debugger/shared_console.h"
#include "debugger/stop_list.h"
#include "machine/console_port.h"
#include "machine/instruction.h"
#include "machine/machine_state.h"
#include "machine/mapped_cycle.h"

namespace zelk::debugger {

// A step of the log is the one the mapped cycle logs as it runs, so that a free stretch can log
// straight into the log's ring. Its slots have no initializers: they are left untouched until a
// step is kept in them, so that the log's memory grows with the steps kept, not with the budget.
// Before() fills every field.
using UndoStep = machine::LoggedStep;

// The steps of a run, oldest first.
class UndoLog {
 public:
  static constexpr std::size_t kDefaultLimit = 1'000'000;

  // The state before an instruction or an edit, with the cell it will write.
  static UndoStep Before(const machine::MachineState& s, std::int32_t record,
                         std::uint32_t depthCellBefore, std::uint32_t cell);
  // The cell an instruction writes, if any, as the machine will resolve it now.
  static std::uint32_t WrittenCell(const machine::TZELKInstruction& ins,
                                   const machine::MachineState& s);

  // 0: nothing is kept. Older steps beyond the limit are dropped. False, with nothing changed,
  // when the memory for that many cannot be had.
  bool SetLimit(std::size_t steps);
  std::size_t Limit() const { return limit_; }
  bool On() const { return limit_ != 0; }

  void Add(const UndoStep& step);
  // The steps a run of the machine's own cycle logged, oldest first, as Add would keep them one
  // by one.
  void AddLogged(const machine::LoggedStep* steps, std::size_t count);
  // Room in the ring itself for up to `most` steps to be logged straight into it, when the steps
  // it would overwrite need nothing done as they are dropped (none read a line or is an edit)
  // and the budget is at least `most`; none otherwise. Logged(count) keeps the first `count`.
  std::optional<machine::StepLog> Room(std::size_t most);
  void Logged(std::size_t count);
  // The line the newest step read.
  void AddLine(std::string line);
  // Undoes the newest step on `s`: the step, and the line it read, if it read one.
  UndoStep Undo(machine::MachineState& s, std::optional<std::string>& line);

  bool Empty() const { return size_ == 0; }
  std::size_t Size() const { return size_; }
  // The steps that are instructions, not edits.
  std::size_t Instructions() const { return size_ - edits_; }
  // From the oldest kept.
  const UndoStep& At(std::size_t index) const { return ring_[(oldest_ + index) % limit_]; }
  // Whether steps were dropped for the budget since the run started.
  bool Dropped() const { return dropped_; }
  void Clear();

 private:
  // Drops the oldest step.
  void DropOldest();
  // Drops the `count` oldest steps.
  void DropOldest(std::size_t count);

  // A ring of `limit_` slots, the oldest step at `oldest_`; made at the first step.
  std::unique_ptr<UndoStep[]> ring_;
  std::size_t oldest_ = 0;
  std::size_t size_ = 0;
  std::deque<std::string> lines_;  // one for each step that read a line, in order
  std::size_t limit_ = kDefaultLimit;
  std::size_t edits_ = 0;
  bool dropped_ = false;
};

// The program's console port under the debugger: lines given back by stepping back are read
// again, in their order, before the console is read; every line read is noted for the log.
class ReplayingConsole final : public machine::ConsolePort {
 public:
  explicit ReplayingConsole(machine::ConsolePort& console) : console_(console) {}

  std::optional<std::string_view> ReadConsoleLine() override;
  bool ConsoleLineReady() override { return !replay_.empty() || console_.ConsoleLineReady(); }
  void WriteConsoleCells(const std::uint32_t* cells, std::size_t count, bool lineEnd) override {
    console_.WriteConsoleCells(cells, count, lineEnd);
  }
  void WriteConsoleText(std::string_view text) override { console_.WriteConsoleText(text); }
  void WriteConsoleLine(std::string_view text) override { console_.WriteConsoleLine(text); }

  // A line an undone step read: it is the next to be read (so give them back newest first).
  void GiveBack(std::string line) { replay_.push_front(std::move(line)); }
  // The line read since the last call, if any.
  bool HasRead() const { return read_.has_value(); }
  std::optional<std::string> TakeRead() {
    std::optional<std::string> line = std::move(read_);
    read_.reset();
    return line;
  }
  std::size_t Pending() const { return replay_.size(); }
  void Clear() {
    replay_.clear();
    read_.reset();
  }

 private:
  machine::ConsolePort& console_;
  std::deque<std::string> replay_;
  std::optional<std::string> read_;
};

// Undoes the newest instruction kept and the edits made at the stop after it, giving the lines
// they read back to the console; none when no instruction is kept.
std::optional<UndoStep> UndoInstruction(UndoLog& log, machine::MachineState& s,
                                        ReplayingConsole& console);
// Undoes one instruction as UndoInstruction does, and calls changed(point, now) for each watched
// cell that it changed (and whose condition holds on the machine as it now stands); the record it
// went back to, none when no instruction is kept.
template <class Changed>
std::optional<std::int32_t> UndoWatched(UndoLog& log, machine::MachineState& s,
                                        ReplayingConsole& console, StopList& stops,
                                        Changed&& changed) {
  stops.NoteWatched(s);
  const std::optional<UndoStep> undone = UndoInstruction(log, s, console);
  if (!undone) return std::nullopt;
  stops.ForEachChanged(MachineView::Of(s, undone->Record), changed);
  return undone->Record;
}

// Keeps the state before a change made at a stop at `record` to `cell`, so that stepping back
// undoes the change with the instruction before it.
void NoteEdit(UndoLog& log, const machine::MachineState& s, std::int32_t record,
              std::uint32_t cell);

}  // namespace zelk::debugger

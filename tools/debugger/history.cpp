// The undo log of a debugging session.
#include "debugger/history.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "failures/failures.h"
#include "platform/process.h"

namespace zelk::debugger {

UndoStep UndoLog::Before(const machine::MachineState& s, std::int32_t record,
                         std::uint32_t depthCellBefore, std::uint32_t cell) {
  UndoStep step{};
  step.Record = record;
  step.DepthCellBefore = depthCellBefore;
  step.Depth = static_cast<std::uint32_t>(s.Stack.Size());
  if (s.Stack.Size() > 0) {
    step.Top = s.Stack.Slots()[s.Stack.Size() - 1];
  }
  step.Cell = UndoStep::kNoCell;
  if (cell < machine::CellCount) {
    step.Cell = cell;
    step.Old = (*s.Cells)[cell];
  }
  step.Flags = static_cast<std::uint8_t>((s.EqualFlag ? UndoStep::kEqual : 0) |
                                         (s.CompareArmed ? UndoStep::kArmed : 0));
  return step;
}

namespace {

// Which operand names the cell an operation code writes, and how: looked up once a step, so
// by one load rather than a walk over the opcode table.
struct WriteRule {
  int Operand = -1;  // none
  machine::OperandUse Use = machine::OperandUse::None;
};

constexpr auto kWriteRules = [] {
  std::array<WriteRule, 256> rules{};
  for (const machine::OpInfo& op : machine::OpTable) {
    const machine::OperandUse uses[2] = {op.Use1, op.Use2};
    for (int i = 0; i < 2; ++i) {
      if (uses[i] == machine::OperandUse::Destination ||
          uses[i] == machine::OperandUse::PopTarget ||
          uses[i] == machine::OperandUse::ReadIntTarget) {
        rules[static_cast<std::uint8_t>(op.Code)] = {i, uses[i]};
        break;
      }
    }
  }
  return rules;
}();

}  // namespace

std::uint32_t UndoLog::WrittenCell(const machine::TZELKInstruction& ins,
                                   const machine::MachineState& s) {
  using machine::OperandUse;
  const WriteRule rule = kWriteRules[ins.OpCode];
  if (rule.Operand < 0) return UndoStep::kNoCell;
  const bool cellMode = machine::IsCellMode(ins.Mode);
  const std::uint32_t operand = rule.Operand == 0 ? ins.Operand1 : ins.Operand2;
  switch (rule.Use) {
    case OperandUse::PopTarget:
      return cellMode ? operand : UndoStep::kNoCell;
    case OperandUse::ReadIntTarget:
      if (cellMode) return operand;
      return operand < machine::CellCount ? (*s.Cells)[operand] : UndoStep::kNoCell;
    default:
      return operand;  // a destination
  }
}

namespace {

// The slots left untouched, as std::make_unique_for_overwrite makes them (which the web build's
// library lacks): a step's fields have no initializers.
std::unique_ptr<UndoStep[]> NewRing(std::size_t steps) {
  std::unique_ptr<UndoStep[]> ring(new UndoStep[steps]);
  // A free stretch logs a step in a few nanoseconds: with small pages, the fault of each new
  // page (one for 146 steps) was a third of a logged run's time. The ring still grows as it is
  // touched, by huge pages.
  platform::PreferHugePages(ring.get(), steps * sizeof(UndoStep));
  return ring;
}

}  // namespace

bool UndoLog::SetLimit(std::size_t steps) {
  // The ring is only address space until steps are kept in it: what cannot be had is refused
  // here, at the command, and not at some later step.
  std::unique_ptr<UndoStep[]> ring;
  if (steps > 0) {
    try {
      ring = NewRing(steps);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  while (size_ > steps) DropOldest();
  // The steps kept move to the new ring, oldest first.
  for (std::size_t i = 0; i < size_; ++i) ring[i] = At(i);
  ring_ = std::move(ring);
  oldest_ = 0;
  limit_ = steps;
  return true;
}

void UndoLog::Add(const UndoStep& step) {
  if (limit_ == 0) return;
  if (!ring_) {
    ring_ = failures::GuardMemory([&] { return NewRing(limit_); });
  }
  if (size_ == limit_) DropOldest();
  ring_[(oldest_ + size_) % limit_] = step;
  ++size_;
  if (step.Is(UndoStep::kEdit)) ++edits_;
}

void UndoLog::AddLogged(const machine::LoggedStep* steps, std::size_t count) {
  if (limit_ == 0 || count == 0) return;
  if (!ring_) {
    ring_ = failures::GuardMemory([&] { return NewRing(limit_); });
  }
  if (count > limit_) {
    // Those that would be dropped at once are not kept at all.
    steps += count - limit_;
    count = limit_;
    dropped_ = true;
  }
  if (size_ + count > limit_) DropOldest(size_ + count - limit_);
  const std::size_t at = (oldest_ + size_) % limit_;
  const std::size_t first = std::min(count, limit_ - at);
  std::copy(steps, steps + first, ring_.get() + at);
  std::copy(steps + first, steps + count, ring_.get());
  size_ += count;
}

std::optional<machine::StepLog> UndoLog::Room(std::size_t most) {
  if (limit_ < most || !lines_.empty() || edits_ != 0) return std::nullopt;
  if (!ring_) {
    ring_ = failures::GuardMemory([&] { return NewRing(limit_); });
  }
  const std::size_t at = (oldest_ + size_) % limit_;
  return machine::StepLog{ring_.get() + at, std::min(most, limit_ - at), 0};
}

void UndoLog::Logged(std::size_t count) {
  // The slots written held the oldest steps, if any: they are dropped, with nothing to do.
  if (size_ + count > limit_) DropOldest(size_ + count - limit_);
  size_ += count;
}

void UndoLog::AddLine(std::string line) {
  if (size_ == 0) return;
  ring_[(oldest_ + size_ - 1) % limit_].Flags |= UndoStep::kReadLine;
  lines_.push_back(std::move(line));
}

UndoStep UndoLog::Undo(machine::MachineState& s, std::optional<std::string>& line) {
  const UndoStep step = At(size_ - 1);
  --size_;
  if (step.Is(UndoStep::kEdit)) --edits_;
  line.reset();
  if (step.Is(UndoStep::kReadLine)) {
    line = std::move(lines_.back());
    lines_.pop_back();
  }
  // In the reverse order of the cycle: the instruction's write, then the loop's depth store.
  if (step.Cell != UndoStep::kNoCell) (*s.Cells)[step.Cell] = step.Old;
  (*s.Cells)[machine::StackDepthCell] = step.DepthCellBefore;
  // The slots up to the depth before are all there still: a stack's slots are never given up.
  if (step.Depth > 0) s.Stack.Slots()[step.Depth - 1] = step.Top;
  s.Stack.SetSize(step.Depth);
  s.EqualFlag = step.Is(UndoStep::kEqual);
  s.CompareArmed = step.Is(UndoStep::kArmed);
  return step;
}

void UndoLog::Clear() {
  size_ = 0;
  oldest_ = 0;
  edits_ = 0;
  lines_.clear();
  dropped_ = false;
}

void UndoLog::DropOldest(std::size_t count) {
  if (count > 0) dropped_ = true;
  if (lines_.empty() && edits_ == 0) {
    // No step holds a line or is an edit: nothing to look at in those dropped.
    oldest_ = (oldest_ + count) % limit_;
    size_ -= count;
    return;
  }
  std::size_t at = oldest_;
  for (std::size_t i = 0; i < count; ++i) {
    const UndoStep& oldest = ring_[at];
    if (oldest.Is(UndoStep::kReadLine)) lines_.pop_front();
    if (oldest.Is(UndoStep::kEdit)) --edits_;
    if (++at == limit_) at = 0;
  }
  oldest_ = at;
  size_ -= count;
}

void UndoLog::DropOldest() {
  const UndoStep& oldest = At(0);
  if (oldest.Is(UndoStep::kReadLine)) lines_.pop_front();
  if (oldest.Is(UndoStep::kEdit)) --edits_;
  oldest_ = (oldest_ + 1) % limit_;
  --size_;
  dropped_ = true;
}

std::optional<std::string_view> ReplayingConsole::ReadConsoleLine() {
  if (!replay_.empty()) {
    read_ = std::move(replay_.front());
    replay_.pop_front();
    return std::string_view(*read_);
  }
  const std::optional<std::string_view> line = console_.ReadConsoleLine();
  // None: the line has not come yet, and the same read is asked again.
  if (!line) return line;
  read_ = std::string(*line);
  return std::string_view(*read_);
}

std::optional<UndoStep> UndoInstruction(UndoLog& log, machine::MachineState& s,
                                        ReplayingConsole& console) {
  // The edits made at a stop go back with the instruction before them.
  std::size_t newest = log.Size();
  while (newest > 0 && log.At(newest - 1).Is(UndoStep::kEdit)) --newest;
  if (newest == 0) return std::nullopt;
  UndoStep step;
  do {
    std::optional<std::string> line;
    step = log.Undo(s, line);
    if (line) console.GiveBack(std::move(*line));
  } while (step.Is(UndoStep::kEdit));
  return step;
}

void NoteEdit(UndoLog& log, const machine::MachineState& s, std::int32_t record,
              std::uint32_t cell) {
  if (!log.On()) return;
  UndoStep step = UndoLog::Before(s, record, s.Cells->at(machine::StackDepthCell), cell);
  step.Flags |= UndoStep::kEdit;
  log.Add(step);
}

}  // namespace zelk::debugger

// The undo log of a debugging session.
#include "debugger/history.h"

#include <limits>

namespace zelk::debugger {

UndoStep UndoLog::Before(const machine::MachineState& s, std::int32_t record,
                         std::uint32_t depthCellBefore, std::uint32_t cell) {
  UndoStep step;
  step.Record = record;
  step.DepthCellBefore = depthCellBefore;
  step.Depth = static_cast<std::uint32_t>(s.Stack.Size());
  if (s.Stack.Size() > 0) {
    step.Top = s.Stack.Slots()[s.Stack.Size() - 1];
  }
  if (cell < machine::CellCount) {
    step.Cell = cell;
    step.Old = (*s.Cells)[cell];
  }
  step.Flags = static_cast<std::uint8_t>((s.EqualFlag ? UndoStep::kEqual : 0) |
                                         (s.CompareArmed ? UndoStep::kArmed : 0));
  return step;
}

std::uint32_t UndoLog::WrittenCell(const machine::TZELKInstruction& ins,
                                   const machine::MachineState& s) {
  using machine::OperandUse;
  const std::optional<machine::OpInfo> op = machine::LookUpOpCode(ins.OpCode);
  if (!op) return UndoStep::kNoCell;
  const bool cellMode = machine::IsCellMode(ins.Mode);
  const OperandUse uses[2] = {op->Use1, op->Use2};
  const std::uint32_t operands[2] = {ins.Operand1, ins.Operand2};
  for (int i = 0; i < 2; ++i) {
    switch (uses[i]) {
      case OperandUse::Destination:
        return operands[i];
      case OperandUse::PopTarget:
        return cellMode ? operands[i] : UndoStep::kNoCell;
      case OperandUse::ReadIntTarget:
        if (cellMode) return operands[i];
        return operands[i] < machine::CellCount ? (*s.Cells)[operands[i]] : UndoStep::kNoCell;
      case OperandUse::None:
      case OperandUse::Source:
      case OperandUse::TextStart:
      case OperandUse::SeekMode:
        break;
    }
  }
  return UndoStep::kNoCell;
}

void UndoLog::SetLimit(std::size_t steps) {
  limit_ = steps;
  Trim();
}

void UndoLog::Add(const UndoStep& step) {
  if (limit_ == 0) return;
  steps_.push_back(step);
  if (step.Is(UndoStep::kEdit)) ++edits_;
  Trim();
}

void UndoLog::AddLine(std::string line) {
  if (steps_.empty()) return;
  steps_.back().Flags |= UndoStep::kReadLine;
  lines_.push_back(std::move(line));
}

UndoStep UndoLog::Undo(machine::MachineState& s, std::optional<std::string>& line) {
  const UndoStep step = steps_.back();
  steps_.pop_back();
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
  steps_.clear();
  lines_.clear();
  edits_ = 0;
  dropped_ = false;
}

void UndoLog::Trim() {
  while (steps_.size() > limit_) {
    if (steps_.front().Is(UndoStep::kReadLine)) lines_.pop_front();
    if (steps_.front().Is(UndoStep::kEdit)) --edits_;
    steps_.pop_front();
    dropped_ = true;
  }
}

std::string ReplayingConsole::ReadConsoleLine() {
  std::string line;
  if (!replay_.empty()) {
    line = std::move(replay_.front());
    replay_.pop_front();
  } else {
    line = console_.ReadConsoleLine();
  }
  read_ = line;
  return line;
}

}  // namespace zelk::debugger

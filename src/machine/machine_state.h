// The state a running program sees: cells, the machine stack and the two comparison flags.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "failures/failures.h"
#include "machine/instruction.h"

namespace zelk::machine {

// The machine stack: its last element is the top. It outlives a run; the front end owns it. The
// slots once filled stay, up to the high-water mark, so that a push below it is one store.
class TZELKStack {
 public:
  std::size_t Size() const { return depth_; }
  bool Empty() const { return depth_ == 0; }
  // Bottom first.
  std::vector<std::uint32_t> Values() const {
    return {values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(depth_)};
  }

  void Push(std::uint32_t value) {
    if (depth_ < values_.size()) {
      values_[depth_] = value;
    } else {
      failures::GuardMemory([&] { values_.push_back(value); });
    }
    ++depth_;
  }

  // Pushes each byte as a value, the last first, so that the first ends on top: a line as
  // READSTR leaves it. The slots grow as pushes one at a time would grow them, so that memory
  // runs out where it would; then nothing is pushed.
  void PushBytesLastFirst(std::string_view bytes) {
    const std::size_t depth = depth_ + bytes.size();
    if (values_.size() < depth) {
      failures::GuardMemory([&] {
        while (values_.capacity() < depth) {
          values_.reserve(std::max<std::size_t>(2 * values_.capacity(), 1));
        }
        values_.resize(depth);
      });
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      values_[depth - 1 - i] = static_cast<std::uint8_t>(bytes[i]);
    }
    depth_ = depth;
  }

  // Removes and returns the top; an empty stack raises the range failure and stays as it is.
  std::uint32_t Pop() {
    if (depth_ == 0) failures::RaiseRangeError();
    return values_[--depth_];
  }

  // For a cycle that keeps the depth in a register: the slots below HighWater() may be written
  // and the depth set to any value up to it.
  std::uint32_t* Slots() { return values_.data(); }
  std::size_t HighWater() const { return values_.size(); }
  void SetSize(std::size_t depth) { depth_ = depth; }

 private:
  std::vector<std::uint32_t> values_;  // the slots up to the high-water mark
  std::size_t depth_ = 0;
};

struct MachineState {
  explicit MachineState(TZELKStack& stack)
      : Cells(failures::GuardMemory(
            [] { return std::make_unique<std::array<std::uint32_t, CellCount>>(); })),
        Stack(stack) {}

  // Checked access: there is nothing beyond the cells, so an index past them ends the run.
  std::uint32_t& Cell(std::uint32_t index) {
    if (index >= CellCount) failures::RaiseRangeError();
    return (*Cells)[index];
  }

  // An operand's value under the record's mode: the cell it names, or the operand itself.
  std::uint32_t Value(std::uint8_t mode, std::uint32_t operand) {
    return IsCellMode(mode) ? Cell(operand) : operand;
  }

  std::unique_ptr<std::array<std::uint32_t, CellCount>> Cells;  // zero at the start of a run
  TZELKStack& Stack;
  bool EqualFlag = false;
  bool CompareArmed = false;
  std::int32_t ExitValue = 0;
};

}  // namespace zelk::machine

// The state a running program sees: cells, the machine stack and the two comparison flags.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "failures/failures.h"
#include "machine/instruction.h"

namespace zelk::machine {

// The machine stack: its last element is the top. It outlives a run; the front end owns it.
class TZELKStack {
 public:
  std::size_t Size() const { return values_.size(); }
  bool Empty() const { return values_.empty(); }
  const std::vector<std::uint32_t>& Values() const { return values_; }

  void Push(std::uint32_t value) {
    failures::GuardMemory([&] { values_.push_back(value); });
  }

  // Removes and returns the top; an empty stack raises the range failure and stays as it is.
  std::uint32_t Pop() {
    if (values_.empty()) failures::RaiseRangeError();
    const std::uint32_t top = values_.back();
    values_.pop_back();
    return top;
  }

 private:
  std::vector<std::uint32_t> values_;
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

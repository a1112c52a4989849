// Where a run stops: breakpoints before a record runs, watchpoints after a cell changes. One
// numbering for both, as info breakpoints lists them.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "debugger/expression.h"

namespace zelk::debugger {

struct Breakpoint {
  int Number = 0;
  std::int32_t Record = 0;
  std::optional<Expression> Condition;  // none: always
};

struct Watchpoint {
  int Number = 0;
  std::uint32_t Cell = 0;
  std::uint32_t Before = 0;             // the cell before the instruction under way
  std::optional<Expression> Condition;  // none: at every change
};

using Stop = std::variant<Breakpoint, Watchpoint>;

class StopList {
 public:
  // The new breakpoint, or the one at that record already (second: false).
  std::pair<Breakpoint, bool> AddBreakpoint(std::int32_t record);
  Watchpoint AddWatchpoint(std::uint32_t cell, std::uint32_t value);
  // The stop deleted; none when there is no stop of that number.
  std::optional<Stop> Delete(int number);
  void Clear();

  // Asked before every fetch: a look-up, not a walk over the stops.
  std::optional<int> BreakpointAt(std::int32_t record) const {
    if (byRecord_.empty()) return std::nullopt;
    const auto it = byRecord_.find(record);
    return it == byRecord_.end() ? std::nullopt : std::optional<int>(it->second);
  }
  std::vector<Watchpoint>& Watchpoints() { return watchpoints_; }
  // Notes each watched cell as it is before the instruction (or the undo) under way.
  void NoteWatched(const machine::MachineState& s) {
    for (Watchpoint& point : watchpoints_) point.Before = (*s.Cells)[point.Cell];
  }
  // Calls changed(point, now) for each watchpoint whose cell has changed since NoteWatched and
  // whose condition holds on the machine.
  template <class Changed>
  void ForEachChanged(const MachineView& machine, Changed&& changed) const {
    for (const Watchpoint& point : watchpoints_) {
      const std::uint32_t now = (*machine.Cells)[point.Cell];
      if (now == point.Before || (point.Condition && !point.Condition->Holds(machine))) continue;
      changed(point, now);
    }
  }
  // The breakpoint at the record, when its condition holds on the machine.
  std::optional<int> HitAt(std::int32_t record, const MachineView& machine) {
    const std::optional<int> number = BreakpointAt(record);
    if (!number) return number;
    const std::optional<Expression>* condition = ConditionOf(*number);
    if (condition == nullptr || !*condition || (*condition)->Holds(machine)) return number;
    return std::nullopt;
  }
  // The condition of stop `number`; none when there is no such stop.
  std::optional<Expression>* ConditionOf(int number);
  // Every stop in the order of its number.
  std::vector<Stop> All() const;
  bool Empty() const { return breakpoints_.empty() && watchpoints_.empty(); }
  // For the loop's checks at every fetch, which need a view of the machine only when there is
  // a stop to ask.
  bool HasBreakpoints() const { return !breakpoints_.empty(); }
  bool HasWatchpoints() const { return !watchpoints_.empty(); }
  // The records that have a breakpoint, in no order.
  std::vector<std::int32_t> BreakpointRecords() const {
    std::vector<std::int32_t> records;
    records.reserve(byRecord_.size());
    for (const auto& [record, number] : byRecord_) records.push_back(record);
    return records;
  }

 private:
  std::vector<Breakpoint> breakpoints_;
  std::vector<Watchpoint> watchpoints_;
  std::unordered_map<std::int32_t, int> byRecord_;  // a breakpoint's number by its record
  int nextNumber_ = 1;
};

}  // namespace zelk::debugger

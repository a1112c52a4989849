// The breakpoints and watchpoints of a session.
#include "debugger/stop_list.h"

#include <algorithm>

namespace zelk::debugger {
namespace {

// Keeps breakpoints and watchpoints in two vectors that draw their numbers from one counter, so a
// number names one stop of either kind. A map from record to number mirrors the breakpoints for
// the look-up before a fetch, so adding, deleting and clearing must change vector and map
// together.
int NumberOf(const Stop& stop) {
  return std::visit([](const auto& s) { return s.Number; }, stop);
}

}  // namespace

std::pair<Breakpoint, bool> StopList::AddBreakpoint(std::int32_t record) {
  // A record holds at most one breakpoint: asking again gives the first one's number and uses up
  // no new one.
  if (const std::optional<int> there = BreakpointAt(record)) {
    return {Breakpoint{*there, record, std::nullopt}, false};
  }
  const Breakpoint point{nextNumber_++, record, std::nullopt};
  breakpoints_.push_back(point);
  byRecord_.emplace(record, point.Number);
  return {point, true};
}

Watchpoint StopList::AddWatchpoint(std::uint32_t cell, std::uint32_t value) {
  const Watchpoint point{nextNumber_++, cell, value, std::nullopt};
  watchpoints_.push_back(point);
  return point;
}

std::optional<Stop> StopList::Delete(int number) {
  const auto breakpoint = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                                       [&](const Breakpoint& b) { return b.Number == number; });
  if (breakpoint != breakpoints_.end()) {
    // Copied first, since the erase ends the iterator and the map still needs the record.
    const Breakpoint gone = *breakpoint;
    breakpoints_.erase(breakpoint);
    byRecord_.erase(gone.Record);
    return gone;
  }
  const auto watchpoint = std::find_if(watchpoints_.begin(), watchpoints_.end(),
                                       [&](const Watchpoint& w) { return w.Number == number; });
  if (watchpoint != watchpoints_.end()) {
    const Watchpoint gone = *watchpoint;
    watchpoints_.erase(watchpoint);
    return gone;
  }
  return std::nullopt;
}

// Null means no such stop; a pointer to an empty optional means a stop without a condition. It
// points into the vector, so adding or deleting stops can leave it dangling.
std::optional<Expression>* StopList::ConditionOf(int number) {
  for (Breakpoint& point : breakpoints_) {
    if (point.Number == number) return &point.Condition;
  }
  for (Watchpoint& point : watchpoints_) {
    if (point.Number == number) return &point.Condition;
  }
  return nullptr;
}

// The counter is left alone: after stops 1 and 2 are cleared, the next one is 3.
void StopList::Clear() {
  breakpoints_.clear();
  watchpoints_.clear();
  byRecord_.clear();
}

std::vector<Stop> StopList::All() const {
  std::vector<Stop> all(breakpoints_.begin(), breakpoints_.end());
  all.insert(all.end(), watchpoints_.begin(), watchpoints_.end());
  // The kinds can interleave, as with breakpoints 1 and 3 around watchpoint 2.
  std::sort(all.begin(), all.end(),
            [](const Stop& a, const Stop& b) { return NumberOf(a) < NumberOf(b); });
  return all;
}

}  // namespace zelk::debugger

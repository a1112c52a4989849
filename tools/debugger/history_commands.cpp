// Stepping back: reverse-step, reverse-continue and info history, over the session's undo log.
#include "debugger/display.h"
#include "debugger/parse_argument.h"
#include "debugger/session.h"
#include "debugger/tracer.h"

namespace zelk::debugger {
namespace {

constexpr std::uint32_t kHistoryShown = 10;

std::string Bit(bool value) { return value ? "1" : "0"; }

}  // namespace

bool Session::UndoOne(std::vector<WatchChange>& watched) {
  const std::optional<std::int32_t> back = UndoWatched(
      history_, *state_, replay_, stops_, [&](const Watchpoint& point, std::uint32_t now) {
        watched.push_back({point.Number, point.Cell, point.Before, now});
      });
  if (!back) return false;
  current_ = back;
  fetched_.reset();
  seekTo_ = back;
  return true;
}

Session::SteppedBack Session::StepBack(std::uint32_t count) {
  SteppedBack back;
  while (back.Steps < count && back.Watched.empty()) {
    if (!UndoOne(back.Watched)) {
      back.OutOfHistory = true;
      break;
    }
    ++back.Steps;
  }
  return back;
}

Session::SteppedBack Session::ReverseContinue() {
  SteppedBack back;
  if (interrupt_ != nullptr) *interrupt_ = 0;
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
  return back;
}

void Session::SayStepBack(const SteppedBack& back, bool stopWords) {
  if (back.Steps > 0 && !toldOutputStays_) {
    toldOutputStays_ = true;
    Say("Stepping back: what the program wrote stays written; the lines it read are read "
        "again.\n");
  }
  for (const WatchChange& change : back.Watched) SayWatched(change);
  if (back.Breakpoint) Say("Breakpoint " + std::to_string(*back.Breakpoint) + "\n");
  if (back.Interrupted) Say("Interrupted\n");
  if (back.OutOfHistory) {
    Say(history_.Dropped() ? "No older steps are kept (set history-size).\n"
        : stopWords        ? "At the start of the run.\n"
                           : "At the start of the run: there is nothing to step back through.\n");
  }
  if (back.Steps == 0) return;
  ShowLocation(*current_, std::nullopt);
  ShowDisplays();
}

std::optional<Resume> Session::ReverseStep(std::string_view args) {
  std::uint32_t count = 1;
  if (!ReadCount(args, "reverse-step", count)) return std::nullopt;
  const SteppedBack back = StepBack(count);
  ReviveAfterStepBack(back.Steps);
  SayStepBack(back, false);
  return std::nullopt;
}

std::optional<Resume> Session::ReverseContinue(std::string_view args) {
  if (!args.empty()) {
    Say("reverse-continue takes no arguments.\n");
    return std::nullopt;
  }
  const SteppedBack back = ReverseContinue();
  ReviveAfterStepBack(back.Steps);
  SayStepBack(back, true);
  return std::nullopt;
}

std::optional<Resume> Session::InfoHistory(std::string_view args) {
  std::uint32_t wanted = kHistoryShown;
  if (!ReadCount(args, "info history", wanted)) return std::nullopt;
  const std::vector<std::string> lines = History(wanted);
  if (lines.empty()) {
    Say("No steps are kept yet.\n");
    return std::nullopt;
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  Say(text);
  return std::nullopt;
}

std::vector<std::string> Session::History(std::size_t count) {
  // The newest steps that are instructions, oldest first.
  std::vector<std::size_t> shown;
  for (std::size_t k = history_.Size(); k > 0 && shown.size() < count; --k) {
    if (!history_.At(k - 1).Is(UndoStep::kEdit)) shown.push_back(k - 1);
  }
  const std::int32_t recordCount = program_.RecordCount();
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
    const std::vector<machine::RecordBytes> bytes = program_.Records(step.Record, 1);
    const std::optional<machine::TZELKInstruction> ins =
        bytes.empty() ? std::nullopt : std::optional(machine::DecodeInstruction(bytes[0]));
    if (step.Cell != UndoStep::kNoCell) {
      std::uint32_t after = (*state_->Cells)[step.Cell];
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

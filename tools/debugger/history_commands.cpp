// Stepping back at the prompt: reverse-step, reverse-continue and info history, over the core's
// undo log.
#include "debugger/display.h"
#include "debugger/parse_argument.h"
#include "debugger/session.h"

namespace zelk::debugger {
namespace {

// Answers the prompt's commands that go back through the run or list the steps kept. Each handler
// checks its argument, asks the core to do the work and says what came of it; the two reverse
// commands share one report. No handler returns a Resume, whether it succeeds or refuses its
// argument.
constexpr std::uint32_t kHistoryShown = 10;

}  // namespace

// `stopWords` picks the shorter wording for a run's start, used by reverse-continue.
void Session::SayStepBack(const SteppedBack& back, bool stopWords) {
  // Said once for the session, and only when a step was really undone.
  if (back.Steps > 0 && !toldOutputStays_) {
    toldOutputStays_ = true;
    Say("Stepping back: what the program wrote stays written; the lines it read are read "
        "again.\n");
  }
  for (const WatchChange& change : back.Watched) Watched(change);
  if (back.Breakpoint) Say("Breakpoint " + std::to_string(*back.Breakpoint) + "\n");
  if (back.Interrupted) Say("Interrupted\n");
  if (back.OutOfHistory) {
    // Dropped is asked first: once steps were dropped, the oldest one kept is not the run's start.
    Say(core_.History().Dropped() ? "No older steps are kept (set history-size).\n"
        : stopWords               ? "At the start of the run.\n"
                    : "At the start of the run: there is nothing to step back through.\n");
  }
  // Nothing moved, so the place and the displays are not shown again.
  if (back.Steps == 0) return;
  ShowLocation(*core_.Position(), std::nullopt);
  ShowDisplays();
}

std::optional<Resume> Session::ReverseStep(std::string_view args) {
  std::uint32_t count = 1;
  if (!ReadCount(args, "reverse-step", count)) return std::nullopt;
  const SteppedBack back = core_.StepBack(count);
  SayStepBack(back, false);
  return std::nullopt;
}

std::optional<Resume> Session::ReverseContinue(std::string_view args) {
  if (!args.empty()) {
    Say("reverse-continue takes no arguments.\n");
    return std::nullopt;
  }
  const SteppedBack back = core_.ReverseContinue();
  SayStepBack(back, true);
  return std::nullopt;
}

std::optional<Resume> Session::InfoHistory(std::string_view args) {
  std::uint32_t wanted = kHistoryShown;
  if (!ReadCount(args, "info history", wanted)) return std::nullopt;
  const std::vector<std::string> lines = core_.HistoryLines(wanted);
  if (lines.empty()) {
    Say("No steps are kept yet.\n");
    return std::nullopt;
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  Say(text);
  return std::nullopt;
}

}  // namespace zelk::debugger

// A run of a program file under limits, counted step by step, with its outcome kept as data.
#include "runner/run_with_limits.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "failures/failures.h"
#include "machine/execution_loop.h"
#include "machine/machine_state.h"
#include "platform/text.h"
#include "program_file/with_program_file.h"
#include "runner/run_without_dialogue.h"

namespace zelk::runner {
namespace {

// Thrown from a console write through the machine's cycle: the state is the cycle's to have
// written back before any console instruction, so the run can end there like any failure.
struct OutputLimitReached {};

// The console as the program sees it: every byte it writes is counted, and the write that would
// take the count past the limit writes what fits, then ends the run.
class CountingConsole final : public machine::ConsolePort {
 public:
  CountingConsole(machine::ConsolePort& inner, std::optional<std::int64_t> limit)
      : inner_(inner), limit_(limit) {}

  std::optional<std::string_view> ReadConsoleLine() override { return inner_.ReadConsoleLine(); }
  bool ConsoleLineReady() override { return inner_.ConsoleLineReady(); }

  void WriteConsoleText(std::string_view text) override {
    if (!Fits(text.size())) return WriteWhatFits(text);
    inner_.WriteConsoleText(text);
    written_ += static_cast<std::int64_t>(text.size());
  }

  void WriteConsoleLine(std::string_view text) override {
    if (!Fits(text.size() + 2)) return WriteWhatFits(std::string(text) + "\r\n");
    inner_.WriteConsoleLine(text);
    written_ += static_cast<std::int64_t>(text.size()) + 2;
  }

  std::int64_t Written() const { return written_; }

 private:
  bool Fits(std::size_t size) const {
    return !limit_ || static_cast<std::int64_t>(size) <= *limit_ - written_;
  }

  void WriteWhatFits(std::string_view all) {
    const auto room = static_cast<std::size_t>(*limit_ - written_);
    if (room > 0) {
      inner_.WriteConsoleText(all.substr(0, room));
      written_ += static_cast<std::int64_t>(room);
    }
    // A write that failed is the run's failure, which the instruction raises next.
    if (failures::PendingIOResult() != platform::IOCode::None) return;
    throw OutputLimitReached{};
  }

  machine::ConsolePort& inner_;
  std::optional<std::int64_t> limit_;
  std::int64_t written_ = 0;
};

// A live view runs in the mapped path's own cycle, with its budget; every other file steps
// generically under the observer. Both stop at the same fetch. With a stack limit the mapped
// cycle runs in slices that can take the stack past it on their last step only (a push is one
// value a step), that step run alone so that its record is known; a READSTR line that goes past
// it within a slice is caught at the slice's end. `overStack` tells such a stop.
template <class File>
machine::StepOutcome RunCounted(File& file, machine::MachineState& state,
                                machine::ConsolePort& console, std::int64_t& left,
                                std::optional<std::int32_t>& underWay,
                                std::optional<std::int32_t>& stoppedAt,
                                std::optional<std::int64_t> stackLimit, bool& overStack) {
  const auto over = [&] {
    return stackLimit && state.Stack.Size() > static_cast<std::uint64_t>(*stackLimit);
  };
  if constexpr (std::is_same_v<File, machine::MappedProgramFile>) {
    // The steps a slice spent are spent whether it returns or a failure leaves it.
    const auto runFor = [&](std::int64_t steps) {
      struct Spent {
        std::int64_t& Left;
        std::int64_t Steps;
        std::int64_t SliceLeft;
        ~Spent() { Left -= Steps - SliceLeft; }
      } spent{left, steps, steps};
      return machine::RunMappedCycleFor(spent.SliceLeft, file, state, console,
                                        machine::Dispatch::Threaded, &underWay);
    };
    if (!stackLimit) {
      const machine::StepOutcome outcome = runFor(left);
      if (outcome == machine::StepOutcome::Stopped) stoppedAt = file.Position();
      return outcome;
    }
    for (;;) {
      const auto depth = static_cast<std::int64_t>(state.Stack.Size());
      const std::int64_t slice = std::min(left, std::max<std::int64_t>(*stackLimit - depth, 1));
      if (slice > 1) {
        const machine::StepOutcome outcome = runFor(slice - 1);
        // Fewer steps than are left: Stopped is the slice's end.
        if (outcome != machine::StepOutcome::Stopped) return outcome;
        if (over()) {
          overStack = true;
          stoppedAt = file.Position();
          return machine::StepOutcome::Stopped;
        }
      }
      const std::int32_t before = file.Position();
      const machine::StepOutcome outcome = runFor(std::min<std::int64_t>(left, 1));
      if (over()) {
        overStack = true;
        stoppedAt = before;
        return machine::StepOutcome::Stopped;
      }
      if (outcome != machine::StepOutcome::Stopped) return outcome;
      if (slice == 0) {
        stoppedAt = file.Position();
        return outcome;
      }
    }
  } else {
    machine::StepBudget budget{left, &underWay};
    for (;;) {
      underWay.reset();
      const machine::StepOutcome outcome = machine::Step(file, state, console, budget);
      if (outcome == machine::StepOutcome::Stopped) stoppedAt = underWay;
      if (outcome == machine::StepOutcome::Continue && over()) {
        overStack = true;
        stoppedAt = underWay;
        return machine::StepOutcome::Stopped;
      }
      if (outcome != machine::StepOutcome::Continue) return outcome;
    }
  }
}

RunFailure FailureOf(const failures::Exception& failure, std::optional<std::int32_t> record) {
  return {std::string(failure.ClassName()), platform::WideToNarrow(failure.Message()), record};
}

}  // namespace

std::string_view OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Exited:
      return "exited";
    case Outcome::EndOfFile:
      return "end of file";
    case Outcome::Failed:
      return "failed";
    case Outcome::StepLimit:
      return "step limit";
    case Outcome::OutputLimit:
      return "output limit";
    case Outcome::StackLimit:
      return "stack limit";
  }
  return "failed";
}

RunOutcome RunWithLimits(std::u16string_view name, host::ConsoleChannel& channel,
                         const Limits& limits, const RunHooks& hooks) {
  constexpr std::int64_t kUnlimited = std::numeric_limits<std::int64_t>::max();
  const std::int64_t budget = limits.Steps.value_or(kUnlimited);
  std::int64_t left = budget;
  CountingConsole console(channel, limits.Output);
  RunOutcome run;
  // A failure of a cycle is kept with its record until the close has had its say.
  std::exception_ptr inFlight;
  std::optional<std::int32_t> underWay;
  try {
    program_file::WithProgramFile(name, hooks.Fetch, [&](auto& file) {
      if (hooks.Opened) hooks.Opened();
      machine::TZELKStack machineStack;
      machine::MachineState state(machineStack);
      try {
        bool overStack = false;
        const machine::StepOutcome outcome = RunCounted(file, state, console, left, underWay,
                                                        run.StoppedAt, limits.Stack, overStack);
        switch (outcome) {
          case machine::StepOutcome::Exited:
            run.How = Outcome::Exited;
            run.ExitValue = state.ExitValue;
            break;
          case machine::StepOutcome::Stopped:
            run.How = overStack ? Outcome::StackLimit : Outcome::StepLimit;
            break;
          case machine::StepOutcome::Continue:
          case machine::StepOutcome::EndOfFile:
          case machine::StepOutcome::NeedsInput:  // not from a console that waits
            run.How = Outcome::EndOfFile;
            break;
        }
      } catch (const OutputLimitReached&) {
        run.How = Outcome::OutputLimit;
        run.StoppedAt = underWay;
      } catch (const failures::Exception&) {
        inFlight = std::current_exception();
      }
      if (hooks.Ended) hooks.Ended(state);
    });
  } catch (const failures::Exception& failure) {
    // The existence test, the open or the close; a failing close replaces the one in flight.
    inFlight = nullptr;
    run.How = Outcome::Failed;
    run.Failure = FailureOf(failure, std::nullopt);
  }
  if (inFlight) {
    try {
      std::rethrow_exception(inFlight);
    } catch (const failures::Exception& failure) {
      run.How = Outcome::Failed;
      run.Failure = FailureOf(failure, underWay);
    }
  }
  run.Steps = budget - left;
  run.OutputBytes = console.Written();
  if (run.How != Outcome::Failed) {
    try {
      // Output that cannot be written at the end is no success.
      channel.Flush();
      failures::CheckIO();
      return run;
    } catch (const failures::Exception& failure) {
      run.How = Outcome::Failed;
      run.Failure = FailureOf(failure, std::nullopt);
    }
  }
  // What is still pending goes out before the caller reports; a refusal has nowhere to go.
  run.ExitValue = 0;
  channel.Flush();
  failures::SetPendingIOResult(platform::IOCode::None);
  return run;
}

std::optional<std::string> EndText(const RunOutcome& run, const Limits& limits,
                                   const line_map::LineMap* map) {
  const std::optional<std::int32_t> record =
      run.How == Outcome::Failed ? run.Failure->Record : run.StoppedAt;
  const std::optional<std::string> place =
      map != nullptr && record ? line_map::PlaceText(*map, *record) : std::nullopt;
  const auto at = [&] {
    if (place) return " (record " + std::to_string(*record) + ")";
    return run.StoppedAt ? " at record " + std::to_string(*run.StoppedAt) : std::string();
  };
  std::string text;
  switch (run.How) {
    case Outcome::Exited:
    case Outcome::EndOfFile:
      return std::nullopt;
    case Outcome::StepLimit:
      text = "step limit of " + std::to_string(limits.Steps.value_or(0)) + " reached" + at();
      break;
    case Outcome::OutputLimit:
      text =
          "output limit of " + std::to_string(limits.Output.value_or(0)) + " bytes reached" + at();
      break;
    case Outcome::StackLimit:
      text =
          "stack limit of " + std::to_string(limits.Stack.value_or(0)) + " values reached" + at();
      break;
    case Outcome::Failed:
      if (!place) return FailureText(run.Failure->Class, run.Failure->Message, record);
      text = FailureText(run.Failure->Class, run.Failure->Message, std::nullopt) + " (record " +
             std::to_string(*record) + line_map::ExpansionText(*map, *record) + ")";
      break;
  }
  return place ? *place + ": " + text : text;
}

int StatusOf(const RunOutcome& run) {
  switch (run.How) {
    case Outcome::Failed:
      return kRunFailedStatus;
    case Outcome::StepLimit:
    case Outcome::OutputLimit:
    case Outcome::StackLimit:
      return kLimitReachedStatus;
    case Outcome::Exited:
    case Outcome::EndOfFile:
      break;
  }
  return ExitStatus(run.ExitValue);
}

namespace {

// The record's place in the map, for the report; none when the map does not know it.
const line_map::Record* Known(const line_map::LineMap* map, std::optional<std::int32_t> record) {
  if (map == nullptr || !record || !line_map::PlaceText(*map, *record)) return nullptr;
  return &map->Records[static_cast<std::size_t>(*record)];
}

}  // namespace

std::string ReportJson(const RunOutcome& run, const line_map::LineMap* map) {
  nlohmann::ordered_json report;
  report["exit"] = run.ExitValue;
  report["outcome"] = OutcomeName(run.How);
  report["steps"] = run.Steps;
  report["output_bytes"] = run.OutputBytes;
  report["stopped_at"] =
      run.StoppedAt ? nlohmann::ordered_json(*run.StoppedAt) : nlohmann::ordered_json(nullptr);
  if (const line_map::Record* stop = Known(map, run.StoppedAt)) {
    report["stopped_file"] = map->Files[static_cast<std::size_t>(stop->Where.File)];
    report["stopped_line"] = stop->Where.Line;
    report["stopped_text"] = stop->Text;
  }
  if (run.Failure) {
    nlohmann::ordered_json failure;
    failure["class"] = run.Failure->Class;
    failure["message"] = run.Failure->Message;
    failure["record"] = run.Failure->Record ? nlohmann::ordered_json(*run.Failure->Record)
                                            : nlohmann::ordered_json(nullptr);
    if (const line_map::Record* at = Known(map, run.Failure->Record)) {
      failure["file"] = map->Files[static_cast<std::size_t>(at->Where.File)];
      failure["line"] = at->Where.Line;
      failure["column"] = at->Where.Column;
      failure["text"] = at->Text;
      if (at->From == line_map::Record::Via::Macro) {
        failure["expanded_from"] = {{"file", map->Files[static_cast<std::size_t>(at->Use.File)]},
                                    {"line", at->Use.Line},
                                    {"column", at->Use.Column}};
      }
    }
    report["failure"] = std::move(failure);
  } else {
    report["failure"] = nullptr;
  }
  // A message is UTF-8 from the codec; anything else would be shown replaced, not thrown.
  return report.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zelk::runner

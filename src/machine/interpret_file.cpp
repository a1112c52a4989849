// One run of a program file: open, choose how to fetch, execute, close on every way out.
#include "machine/interpret_file.h"

#include "machine/decoded_cycle.h"
#include "machine/execution_loop.h"
#include "platform/live_mapping.h"

namespace zelk::machine {
namespace {

template <ClosableProgramFile File>
class ChosenRun final : public ProgramRun {
  // A view that holds still runs on its decoded form, kept across the run's calls.
  static constexpr bool kDecoded =
      std::is_same_v<File, MappedProgramFile> && platform::kViewHoldsStill;

 public:
  template <class... Arguments>
  ChosenRun(TZELKStack& machineStack, Arguments&&... arguments)
      : file_(std::forward<Arguments>(arguments)...), state_(machineStack) {}

  std::optional<std::int32_t> Resume(ConsolePort& console, std::int64_t* stepsLeft) override {
    const StepOutcome outcome = CloseAfterUnless(
        file_,
        [&] {
          if (stepsLeft != nullptr) return RunFor(*stepsLeft, console);
          if constexpr (kDecoded) return RunDecodedCycle(file_, decoded_, state_, console);
          return RunProgram(file_, state_, console);
        },
        [](StepOutcome ended) {
          return ended == StepOutcome::NeedsInput || ended == StepOutcome::Stopped;
        });
    if (outcome == StepOutcome::NeedsInput || outcome == StepOutcome::Stopped) return std::nullopt;
    return state_.ExitValue;
  }
  MachineState& State() override { return state_; }
  std::optional<std::int32_t> Record() const override { return record_; }

 private:
  // On the path RunProgram takes, counted, noting the record of the cycle that may fail: the
  // mapped cycle's that leave it for a handler or the generic Step, every one elsewhere.
  StepOutcome RunFor(std::int64_t& stepsLeft, ConsolePort& console) {
    record_.reset();
    StepOutcome outcome{};
    if constexpr (kDecoded) {
      outcome = RunDecodedCycleFor(stepsLeft, file_, decoded_, state_, console, &record_);
    } else if constexpr (std::is_same_v<File, MappedProgramFile>) {
      outcome = RunMappedCycleFor(stepsLeft, file_, state_, console, Dispatch::Threaded, &record_);
    } else {
      StepBudget budget{stepsLeft, &record_};
      outcome = RunProgram(file_, state_, console, budget);
    }
    // EXIT runs in the mapped cycle's own handler, which leaves the file just past it; every
    // other end leaves it at the record the run stands at.
    const bool exitedThere =
        outcome == StepOutcome::Exited && std::is_same_v<File, MappedProgramFile>;
    if (outcome != StepOutcome::Exited || exitedThere) {
      const std::int32_t at = file_.Position();
      if (failures::PendingIOResult() != platform::IOCode::None) {
        failures::SetPendingIOResult(platform::IOCode::None);
        record_.reset();
      } else {
        record_ = exitedThere ? at - 1 : at;
      }
    }
    return outcome;
  }

  File file_;
  // Only where it serves: elsewhere it takes no room in the run.
  struct NoForm {};
  [[no_unique_address]] std::conditional_t<kDecoded, DecodedProgram, NoForm> decoded_{};
  MachineState state_;
  std::optional<std::int32_t> record_;
};

}  // namespace

std::unique_ptr<ProgramRun> StartProgramRun(std::u16string_view fileName, TZELKStack& machineStack,
                                            FetchPolicy policy) {
  return ChooseProgramFile(fileName, policy,
                           [&]<class File>(std::type_identity<File>,
                                           auto&&... arguments) -> std::unique_ptr<ProgramRun> {
                             return failures::GuardMemory([&] {
                               return std::make_unique<ChosenRun<File>>(
                                   machineStack, std::forward<decltype(arguments)>(arguments)...);
                             });
                           });
}

std::int32_t InterpretFile(std::u16string_view fileName, TZELKStack& machineStack,
                           ConsolePort& console, FetchPolicy policy) {
  return WithChosenProgramFile(
      fileName, policy, [&](auto& file) { return RunAndClose(file, machineStack, console); });
}

}  // namespace zelk::machine

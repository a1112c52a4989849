// The dialogue around one run: prompt, run, report, wait for Enter.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "failures/failures.h"
#include "host/console_channel.h"
#include "machine/fetch_policy.h"
#include "machine/interpret_file.h"
#include "machine/machine_state.h"

namespace zelk::host {

// The dialogue as a whole that can wait for console input at any of its reads: the file name,
// any read of the program, the closing Enter. A host whose console device has no data yet
// resumes it once it has handed over more; on a device that waits it runs through in one go.
class FrontEnd {
 public:
  enum class Progress {
    NeedsInput,
    Done,
    Sliced,  // the steps a call was given are spent: the next call runs on
  };

  FrontEnd(ConsoleChannel& console, machine::TZELKStack& machineStack,
           machine::FetchPolicy policy = machine::FetchPolicy::Automatic)
      : console_(console), machineStack_(machineStack), policy_(policy) {}

  // Runs on until a read finds no whole line, or the dialogue is over. Catches every failure of
  // the normal road and reports it; a failure while reporting escapes, and ends the dialogue.
  // With `stepsLeft`, the program's run also returns once it has run that many instructions
  // (Sliced), counted down there.
  Progress Resume(std::int64_t* stepsLeft = nullptr);

  // The program's machine as its run left it (at its exit, the end of its file or a failure),
  // for a host that shows it; none until the run has ended.
  const machine::MachineState* EndedMachine() const { return ended_ ? &*ended_ : nullptr; }
  // The same, or the machine of the run under way; none before it starts.
  const machine::MachineState* Machine() const {
    return run_ != nullptr ? &run_->State() : EndedMachine();
  }
  // The record the program's run stands at, where the run knows it (a host's counted calls): the
  // next to fetch, or after its end the EXIT's, the end of the file or the failing instruction's.
  std::optional<std::int32_t> Record() const { return run_ != nullptr ? run_->Record() : record_; }
  // Once the run has ended: the report line of the failure that ended it, if one did.
  const std::optional<std::string>& RunFailure() const { return runFailure_; }

 private:
  enum class Stage { Prompt, FileName, Run, Close, CloseAfterFailure, Done };

  // The normal road from where it stands; false where it waits for input or a slice ended.
  bool GoOn(std::int64_t* stepsLeft);

  ConsoleChannel& console_;
  machine::TZELKStack& machineStack_;
  machine::FetchPolicy policy_;
  Stage stage_ = Stage::Prompt;
  std::unique_ptr<machine::ProgramRun> run_;
  std::optional<machine::MachineState> ended_;
  std::optional<std::int32_t> record_;  // the ended run's
  std::optional<std::string> runFailure_;
};

// The whole dialogue on a console device that waits for its input.
void RunFrontEnd(ConsoleChannel& console, machine::TZELKStack& machineStack,
                 machine::FetchPolicy policy = machine::FetchPolicy::Automatic);

// The report for a failure that escaped the front end, written to standard error.
void WriteLastResortReport(const failures::Exception& failure);

}  // namespace zelk::host

// A run of the debugger: the machine's own Step, cycle by cycle, with a session as its observer.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>

#include "debugger/debug_core.h"
#include "failures/failures.h"
#include "machine/execution_loop.h"
#include "machine/mapped_cycle.h"
#include "machine/mapped_program_file.h"
#include "machine/program_file.h"

namespace zelk::debugger {

// The loop's observer: the session decides. Either session: the debugger's core (debug_core.h),
// under the prompt, the adapter and the page, or the tracer's (trace_session.h).
template <class Session>
struct SessionObserver {
  bool BeforeFetch(std::int32_t record, const machine::MachineState&) {
    return session.BeforeFetch(record);
  }
  void BeforeExecute(std::int32_t record, const machine::MachineState&,
                     const machine::TZELKInstruction& ins) {
    session.BeforeExecute(record, ins);
  }
  void FetchUndone(std::int32_t record) {
    if constexpr (requires { session.FetchUndone(record); }) session.FetchUndone(record);
  }
  Session& session;
};

// The instruction at `record`, read again after a stretch ended there: none where it cannot be
// read now (it failed fetching). Leaves the file past it, as its fetch did.
template <machine::ProgramFile File>
std::optional<machine::TZELKInstruction> ReadAgain(File& file, std::int32_t record) {
  try {
    file.SeekToRecord(record);
    failures::CheckIO();
    const machine::TZELKInstruction ins = file.ReadNextRecord();
    failures::CheckIO();
    return ins;
  } catch (const failures::Exception&) {
    failures::SetPendingIOResult(platform::IOCode::None);
    return std::nullopt;
  }
}

// A stretch of the mapped path's own cycle, where the session says nothing but a breakpoint can
// stop the run or see its steps; none elsewhere. A stretch that spent its budget or came to a
// breakpoint's record (Stopped) stands as a step not taken. Out of line, so that the loop's own
// step, taken at every step while the log is on, stays as tight as it was without it.
template <class Session, machine::ProgramFile File>
[[gnu::noinline]] std::optional<machine::StepOutcome> RunStretch(Session& session, File& file) {
  if constexpr (std::is_same_v<File, machine::MappedProgramFile> &&
                requires { session.CanRunFree(); }) {
    // A breakpoint stops the stretch before its record's fetch; the loop's own step there asks
    // its condition and stops or goes on.
    const std::optional<machine::StopMarks> stops = session.FreeStops();
    if (!stops) return std::nullopt;
    std::int64_t left = kFreeStretch;
    std::optional<std::int32_t> underWay;
    machine::StepOutcome outcome{};
    // With the undo log on, the cycle logs each step as it runs, and leaves a step it cannot log
    // so (a console read, one for the generic Step) to the loop's own.
    machine::StepLog* const log = session.FreeLog();
    try {
      outcome = machine::RunMappedCycleFor(left, file, session.State(), session.Console(),
                                           machine::Dispatch::Threaded, &underWay, *stops, log);
    } catch (const failures::Exception&) {
      if (log != nullptr) session.KeepLogged();
      // Reported as the stepwise loop reports it: the record, and its instruction where it was
      // fetched.
      std::optional<machine::TZELKInstruction> ins;
      if (underWay) ins = ReadAgain(file, *underWay);
      session.RanFree(underWay, ins, kFreeStretch - left);
      throw;
    }
    if (log != nullptr) session.KeepLogged();
    switch (outcome) {
      case machine::StepOutcome::Exited: {
        // EXIT runs in the cycle's own handler, which leaves the file just past it.
        const std::int32_t record = file.Position() - 1;
        session.RanFree(record, ReadAgain(file, record), kFreeStretch - left);
        break;
      }
      case machine::StepOutcome::NeedsInput:
        session.RanFree(underWay, std::nullopt, kFreeStretch - left);
        break;
      default:
        session.RanFree(std::nullopt, std::nullopt, kFreeStretch - left);
        break;
    }
    return outcome;
  } else {
    return std::nullopt;
  }
}

// Steps the open file until the run ends or the user leaves it. A failure of a cycle is kept by
// the session; only the user's own console failing leaves by an exception.
template <class Session, machine::ProgramFile File>
Resume Drive(Session& session, File& file) {
  SessionObserver<Session> observer{session};
  session.Opened();
  for (;;) {
    machine::StepOutcome outcome{};
    try {
      if constexpr (requires { session.TakeSeek(); }) {
        if (const std::optional<std::int32_t> to = session.TakeSeek()) {
          file.SeekToRecord(*to);
          failures::CheckIO();
        }
      }
      std::optional<machine::StepOutcome> free;
      if constexpr (requires { session.CanRunFree(); }) {
        if (session.CanRunFree()) free = RunStretch(session, file);
      }
      if (free && *free != machine::StepOutcome::Stopped) {
        outcome = *free;
      } else {
        // After a stretch that spent its budget, a step of the loop: it asks the front end's
        // poll and looks at the interrupt.
        session.BeforeStep();
        outcome = machine::Step(file, session.State(), session.Console(), observer);
      }
    } catch (const failures::Exception&) {
      session.FailedInCycle(std::current_exception());
      return Resume::Go;
    }
    switch (outcome) {
      case machine::StepOutcome::Continue:
      case machine::StepOutcome::Exited: {
        std::optional<std::int32_t> jumpedTo;
        if (session.WantsJumpTarget()) {
          // One more question to the file, asked only for the trace; it changes nothing.
          jumpedTo = file.Position();
          if (failures::PendingIOResult() != platform::IOCode::None) {
            failures::SetPendingIOResult(platform::IOCode::None);
            jumpedTo.reset();
          }
        }
        session.AfterExecute(jumpedTo);
        if (outcome == machine::StepOutcome::Continue) break;
        session.Ended(outcome);
        return Resume::Go;
      }
      case machine::StepOutcome::EndOfFile:
        session.Ended(outcome);
        return Resume::Go;
      case machine::StepOutcome::Stopped:
        if (const Resume resume = session.Stopped(); resume != Resume::Go) return resume;
        break;
      case machine::StepOutcome::NeedsInput:
        // Only a session whose console the client fills has reads that do not wait.
        if constexpr (requires { session.WaitForInput(); }) {
          if (const Resume resume = session.WaitForInput(); resume != Resume::Go) return resume;
        }
        break;
    }
  }
}

}  // namespace zelk::debugger

// A run of the debugger: the machine's own Step, cycle by cycle, with a session as its observer.
#pragma once

#include <exception>
#include <optional>

#include "debugger/debug_core.h"
#include "failures/failures.h"
#include "machine/execution_loop.h"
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
      session.BeforeStep();
      outcome = machine::Step(file, session.State(), session.Console(), observer);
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

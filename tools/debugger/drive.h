// The runs of zelk-dbg's sessions: the prompt's, run after run, and the trace's, over the loop of
// step_loop.h.
#pragma once

#include <exception>
#include <optional>

#include "debugger/session.h"
#include "debugger/step_loop.h"
#include "debugger/trace_session.h"
#include "failures/failures.h"

namespace zelk::debugger {

// `open(work)` opens the program file, calls work(file) and closes the file on every way out.
// Returns the debugger's status.
// Stepping back from the end makes the run go on in the program file opened anew, as it now is.
template <class Open>
int RunInteractive(Session& session, Open&& open) {
  for (;;) {
    session.StartRun();
    Resume resume = Resume::Go;
    do {
      resume = Resume::Go;
      try {
        open([&](auto& file) { resume = Drive(session.Core(), file); });
      } catch (const failures::Exception&) {
        session.Core().FailedOutside(std::current_exception());
      }
      session.ReportEnd();
      if (resume == Resume::Go) resume = session.AfterEnd();
    } while (resume == Resume::Reopen);
    if (resume == Resume::Quit) return 0;
  }
}

// One run without stops; the status is the program's, as under zelk-run.
// With the source, a failure names its line.
template <class Open>
int RunTrace(TraceSession& session, Open&& open, std::string_view tool,
             host::ConsoleChannel& channel, const SourceView* source = nullptr) {
  session.StartRun();
  try {
    open([&](auto& file) { Drive(session, file); });
  } catch (const failures::Exception&) {
    session.FailedOutside(std::current_exception());
  }
  return session.Status(tool, channel, source);
}

}  // namespace zelk::debugger

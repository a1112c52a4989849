// The prompt's front end over the debugger's core (debug_core.h): its commands, in
// command_table.cpp, are calls of the core, and what the core reports is said in the prompt's
// words. The loop runs in drive.h.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "debugger/command_table.h"
#include "debugger/debug_core.h"
#include "debugger/expression.h"
#include "debugger/parse_argument.h"
#include "debugger/program_view.h"
#include "debugger/record_source.h"
#include "debugger/shared_console.h"
#include "debugger/source_view.h"
#include "machine/instruction.h"
#include "machine/machine_state.h"

namespace zelk::debugger {

class Session final : private DebugCore::FrontEnd {
 public:
  struct Parts {
    SharedConsole& Console;
    RecordSource& Program;
    const SourceView* Source = nullptr;  // with --source
    // Set from outside (Ctrl+C): the run stops before the next fetch.
    volatile std::sig_atomic_t* Interrupt = nullptr;
  };

  explicit Session(Parts parts);

  // The run under the prompt; its commands are calls of the core.
  DebugCore& Core() { return core_; }

  // A fresh machine, stopped before the first instruction.
  void StartRun();
  // After the close: how the run ended, if it did.
  void ReportEnd();
  // After the end: commands until the user starts the program again or quits, or steps back
  // into the run (Reopen: it goes on from where that left it, once the file is open again).
  Resume AfterEnd();

 private:
  friend std::span<const Command> Commands();

  // The core's events, in the prompt's words.
  // The run stopped before a fetch: says why and where, then takes commands.
  Resume Stopped(const StopReport& report) override;
  // "Watchpoint 2: [10] 5 -> 4".
  void Watched(const WatchChange& change) override;

  // Commands until one resumes the run, restarts it or quits.
  Resume Prompt();
  std::optional<Resume> Execute(std::string_view command, bool running);
  // At AfterEnd's prompt, with steps kept to step back through.
  bool CanStepBackFromTheEnd() const { return atEnd_ && !core_.History().Empty(); }
  MachineView View() const { return core_.View(); }
  machine::MachineState& State() { return core_.State(); }

  // The commands of the table.
  std::optional<Resume> Step(std::string_view args);
  std::optional<Resume> Continue(std::string_view args);
  std::optional<Resume> Run(std::string_view args);
  std::optional<Resume> Quit(std::string_view args);
  std::optional<Resume> Break(std::string_view args);
  std::optional<Resume> Delete(std::string_view args);
  std::optional<Resume> Info(std::string_view args);
  std::optional<Resume> Watch(std::string_view args);
  std::optional<Resume> Print(std::string_view args);
  std::optional<Resume> PrintText(std::string_view args);
  std::optional<Resume> ShowStack(std::string_view args);
  std::optional<Resume> ShowFlags(std::string_view args);
  std::optional<Resume> List(std::string_view args);
  std::optional<Resume> Help(std::string_view args);
  std::optional<Resume> Condition(std::string_view args);
  std::optional<Resume> Set(std::string_view args);
  std::optional<Resume> Push(std::string_view args);
  std::optional<Resume> Pop(std::string_view args);
  std::optional<Resume> Jump(std::string_view args);
  std::optional<Resume> Until(std::string_view args);
  std::optional<Resume> Display(std::string_view args);
  std::optional<Resume> Undisplay(std::string_view args);
  std::optional<Resume> Examine(std::string_view args);
  std::optional<Resume> ReverseStep(std::string_view args);
  std::optional<Resume> ReverseContinue(std::string_view args);

  // The parts of the commands above.
  std::optional<Resume> PrintExpression(std::string_view args);
  std::optional<Resume> InfoMachine();
  std::optional<Resume> InfoHistory(std::string_view args);
  std::optional<Resume> InfoDisplay();
  // "LOCATION [if CONDITION]": the location, and the condition when there is one; false after
  // saying what is wrong.
  bool ReadLocation(std::string_view text, Location& location,
                    std::optional<Expression>& condition);
  // Why a CELL of print or display that adds to a bare name is refused; none for any other.
  std::optional<std::string> BareNameInSum(std::string_view text);
  // With `cellFirst`, a text that reads as a CELL is that cell (print 10 is cell 10).
  std::optional<Expression> ReadExpression(std::string_view text, bool cellFirst = false);
  // "[N]" of step, reverse-step and info history: 1 or more, `count` when not given; false
  // after saying what is wrong.
  bool ReadCount(std::string_view args, std::string_view command, std::uint32_t& count);
  // A CELL; none after saying what is wrong.
  std::optional<std::uint32_t> ReadCell(std::string_view text);
  // The LOCATION of jump and until, which take no condition.
  std::optional<std::int32_t> ReadPlainLocation(std::string_view args, std::string_view command);
  // Says what a step back did, and where it is.
  void SayStepBack(const SteppedBack& back, bool stopWords);
  void ShowDisplays();
  struct Shown;
  std::string DisplayLine(const Shown& shown) const;

  // "=> 0003  mov [10], [11]", and the source line under it.
  void ShowLocation(std::int32_t record, std::optional<machine::TZELKInstruction> fetched);
  // Says once a run that the name now has another file than the one that runs.
  void NoteReplaced();
  void Say(std::string_view text) { console_.Say(text); }

  SharedConsole& console_;
  RecordSource& program_;
  const SourceView* source_;
  ProgramView view_;

  DebugCore core_;

  // How the run ended is said once; AfterEnd's prompt.
  bool atEnd_ = false;
  bool toldOutputStays_ = false;  // once a session

  struct Shown {
    int Number = 0;
    char Format = 0;
    Expression What;
  };
  std::vector<Shown> displays_;
  int nextDisplay_ = 1;
  char format_ = 0;         // the letter after the command's '/', as in print/x
  std::string formatText_;  // all of what follows it, as in x/8x

  std::string lastCommand_;
  bool lastWasList_ = false;
  bool toldReplaced_ = false;  // the notice that the name has another file now, once a run
};

}  // namespace zelk::debugger

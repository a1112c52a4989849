// A debugging session over the machine's own stepping loop: where to stop, what to say at a stop
// and at the end, and the commands typed at the prompt. The loop itself runs in drive.h.
#pragma once

#include <csignal>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "debugger/record_source.h"
#include "debugger/shared_console.h"
#include "debugger/source_view.h"
#include "debugger/tracer.h"
#include "machine/execution_loop.h"
#include "machine/instruction.h"
#include "machine/machine_state.h"

namespace zelk::debugger {

// What the user chose at the prompt.
enum class Resume {
  Go,       // run on (or, after the end, nothing more to run)
  Restart,  // start the program again
  Quit,
};

class Session {
 public:
  struct Parts {
    SharedConsole& Console;
    RecordSource& Program;
    const SourceView* Source = nullptr;  // with --source
    TraceSink* Trace = nullptr;          // with --trace: no stops and no prompt
    // Set from outside (Ctrl+C): the run stops before the next fetch.
    volatile std::sig_atomic_t* Interrupt = nullptr;
  };

  explicit Session(Parts parts);

  SharedConsole& Console() { return console_; }
  machine::MachineState& State() { return *state_; }

  // A fresh machine; unless tracing, it stops before the first instruction.
  void StartRun();

  // Around each cycle of the loop, in this order.
  void BeforeStep();
  bool BeforeFetch(std::int32_t record);
  void BeforeExecute(std::int32_t record, const machine::TZELKInstruction& ins);
  // The trace names the record a jump went to.
  bool WantsJumpTarget() const;
  void AfterExecute(std::optional<std::int32_t> jumpedTo);

  // The run stopped before a fetch: says why and where, then takes commands.
  Resume Stopped();
  // EXIT or the end of the file; what it means is said once the file is closed.
  void Ended(machine::StepOutcome outcome);
  // A failure raised in a cycle, kept until the file is closed.
  void FailedInCycle(std::exception_ptr failure);
  // A failure of the existence test, the open or the close; it replaces one in flight.
  void FailedOutside(std::exception_ptr failure);

  // After the close: how the run ended, if it did.
  void ReportEnd();
  // After the end: commands until the user starts the program again or quits.
  Resume AfterEnd();
  // The status of a traced run, with the failure's report on standard error after `tool: `.
  int TraceStatus(std::string_view tool, host::ConsoleChannel& channel);

 private:
  enum class StopReason { None, Entry, Step, Breakpoint, Watch, Interrupt };

  struct Point {
    int Number = 0;
    bool IsWatch = false;
    std::int32_t Record = 0;   // a breakpoint's
    std::uint32_t Cell = 0;    // a watchpoint's
    std::uint32_t Before = 0;  // the watched cell before the instruction
  };

  Resume Prompt(bool running);
  std::optional<Resume> Execute(std::string_view command, bool running);

  void Step(std::string_view args);
  void Break(std::string_view args);
  void Delete(std::string_view args);
  void Info(std::string_view args);
  void Watch(std::string_view args);
  void Print(std::string_view args, bool asText);
  void ShowStack();
  void List();
  void Help();

  std::optional<std::uint32_t> ParseCell(std::string_view text, std::string& error) const;
  std::optional<std::int32_t> ParseRecord(std::string_view text, std::string& error) const;

  // "=> 0003  mov [10], [11]", and the source line under it.
  void ShowLocation(std::int32_t record, std::optional<machine::TZELKInstruction> fetched);
  // " (loop, line 10)" for a record the source knows; empty otherwise.
  std::string RecordPlace(std::int32_t record) const;
  // "line N", and for an included file "line N of FILE".
  std::string LineName(const SourceView::Place& place) const;
  std::string CellPlace(std::uint32_t cell) const;
  void Say(std::string_view text) { console_.Say(text); }

  SharedConsole& console_;
  RecordSource& program_;
  const SourceView* source_;
  TraceSink* trace_;
  volatile std::sig_atomic_t* interrupt_;
  Tracer tracer_;

  std::unique_ptr<machine::TZELKStack> stack_;
  std::unique_ptr<machine::MachineState> state_;
  bool running_ = false;
  std::int32_t traceRecordCount_ = 0;

  // The cycle under way, or the last one.
  std::optional<std::int32_t> current_;
  std::optional<machine::TZELKInstruction> fetched_;

  // When to stop.
  StopReason pending_ = StopReason::None;
  StopReason stopped_ = StopReason::None;
  int hit_ = 0;
  std::uint64_t stepsLeft_ = 0;  // 0: until something else stops the run
  bool resuming_ = false;        // the record stopped at runs without stopping again

  // How the run ended.
  std::optional<machine::StepOutcome> end_;
  std::exception_ptr failure_;
  std::optional<std::int32_t> failedRecord_;
  std::optional<machine::TZELKInstruction> failedInstruction_;

  std::vector<Point> points_;
  int nextNumber_ = 1;

  std::string lastCommand_;
  bool lastWasList_ = false;
  std::int64_t listNext_ = 0;  // a record, or with the source a line
  int listFile_ = 0;           // with the source: the file of that line
};

}  // namespace zelk::debugger

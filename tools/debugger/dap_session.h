// A debugging session driven by a client over the debug adapter protocol on standard input and
// output: a front end over the debugger's core (debug_core.h), as the prompt is, with requests
// in place of commands and events in place of what the prompt says. The program's console is
// carried in the protocol: its output as output events, its input as lines the client sends with
// evaluate.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "debugger/debug_core.h"
#include "debugger/expression.h"
#include "debugger/program_view.h"
#include "debugger/protocol_inbox.h"
#include "debugger/record_source.h"
#include "debugger/source_view.h"
#include "host/console_channel.h"
#include "host/console_device.h"
#include "machine/instruction.h"
#include "platform/input_pipe.h"
#include "runner/program_source.h"

namespace zelk::debugger {

class DapSession final : private DebugCore::FrontEnd {
 public:
  // Sends one framed message; raises DialogueLost when the client can no longer be written to.
  using Send = std::function<void(const std::string& frame)>;
  DapSession(ProtocolInbox& inbox, Send send);

  // The whole session, from initialize to disconnect or the end of the input; the status of the
  // debugger.
  int Serve();

 private:
  using Json = nlohmann::json;
  enum class Phase { Configuring, Running, Stopped, Ended };

  struct Request {
    std::string_view Command;
    void (DapSession::*Handle)(const Json& request);
  };
  static const std::vector<Request>& Requests();

  // The core's events, as the protocol's.
  Resume Stopped(const StopReport& report) override;
  // Sends the program's output and answers the requests that came while it ran; false when the
  // run is to end.
  bool Poll() override;
  // A console read found no line: waits for the client's. Go once it is there.
  Resume WaitForInput() override;

  // Takes messages and answers them until `until` holds or the session is to end.
  void ServeUntil(const std::function<bool()>& until);
  void RunProgram();
  void Dispatch(const ProtocolInbox::Item& item);

  void Initialize(const Json& request);
  void Launch(const Json& request);
  // What a launch's arguments name: the program file that runs, and its source. A source given
  // as the program is assembled into a temporary program file.
  struct Loaded {
    std::string ProgramName;  // as the client named it
    std::string RunName;      // the file that runs
    std::unique_ptr<runner::TemporaryProgram> Assembled;
    std::unique_ptr<RecordSource> Program;
    std::unique_ptr<SourceView> Source;
    std::string Said;  // the assembler's warnings, or the source's mismatch, for the console
  };
  // None with the reason the launch is refused.
  std::optional<std::string> Load(const Json& args, Loaded& into);
  void Install(Loaded loaded);
  // Assembles the program again and starts it anew, its breakpoints placed on the new records.
  void Restart(const Json& request);
  void ExceptionInfo(const Json& request);
  // Asks the client for a terminal whose lines are the program's input.
  void StartTerminal(const std::string& kind);
  void Answered(const Json& response);
  void SetBreakpoints(const Json& request);
  void DataBreakpointInfo(const Json& request);
  void SetDataBreakpoints(const Json& request);
  void ConfigurationDone(const Json& request);
  void Threads(const Json& request);
  void Continue(const Json& request);
  void Next(const Json& request);
  // A stop that can be stepped back from, or else the request refused.
  bool NeedsStepsKept(const Json& request);
  void StepBack(const Json& request);
  void ReverseContinue(const Json& request);
  void Pause(const Json& request);
  void StackTrace(const Json& request);
  void Scopes(const Json& request);
  void Variables(const Json& request);
  void SetVariable(const Json& request);
  void Evaluate(const Json& request);
  void Disconnect(const Json& request);
  void Terminate(const Json& request);

  void Respond(const Json& request, Json body = Json::object());
  void Refuse(const Json& request, const std::string& message);
  void Event(std::string_view event, Json body = Json::object());
  void Output(std::string_view category, std::string_view text);
  void SendMessage(Json message);
  void SendProgramOutput();
  // The stopped event of the run's failure; serves requests until the client lets the run end
  // or, having stepped back, go on.
  void StopAtFailure();
  // The same for an exit or the end of the file, when there are steps kept to step back
  // through; false when the run is over at once.
  bool StopAtEnd();
  // Adds the source and the line of the record, when they are known, to an event's body or a
  // frame.
  void AddPlace(Json& body, std::int32_t record) const;
  // The client's breakpoints for one file placed on the records; the answer's list.
  Json PlaceBreakpoints(const std::string& path, const Json& wanted);
  // The stop that a request about the program's state needs; false after refusing it.
  bool NeedsStop(const Json& request);
  void Resumes(const Json& request, std::uint64_t steps);

  Json SourceOf(int file) const;
  // The source file that the client's path names; none when it is none of the source's.
  std::optional<int> SourceFile(const std::string& path) const;
  std::string CellName(std::uint32_t cell) const;
  // A condition as the client wrote it; none when it is empty. False after a bad one, with
  // the reason in `error`.
  bool ReadCondition(const Json& point, std::optional<Expression>& condition, std::string& error);
  // The stopped event; a watched change names the last cell that changed.
  void SendStopped(StopReason reason, std::optional<int> breakpoint,
                   const std::vector<WatchChange>& watched);

  ProtocolInbox& inbox_;
  Send send_;
  int nextSeq_ = 1;
  Phase phase_ = Phase::Configuring;
  bool launched_ = false;
  bool configured_ = false;
  bool quit_ = false;     // the client has gone or disconnected: the session ends
  bool stopRun_ = false;  // the run is to end (terminate, disconnect)
  bool stopOnEntry_ = false;
  bool noDebug_ = false;  // run without debugging: no stops, no steps kept
  bool resumed_ = false;  // a request has let the stopped program go on
  bool clientRunsTerminals_ = false;
  // The terminal that the client runs for the program's input, while it is there.
  std::shared_ptr<platform::InputPipe> terminal_;
  bool terminalOpen_ = false;

  std::string programName_;
  std::string runName_;
  Json launchArguments_;
  std::unique_ptr<runner::TemporaryProgram> assembled_;
  std::optional<Loaded> restartWith_;  // a restart's program, put in place once the run is over
  bool restart_ = false;
  std::unique_ptr<RecordSource> program_;
  std::unique_ptr<SourceView> source_;
  std::unique_ptr<ProgramView> view_;

  // The program's console: its input the lines the client sends while it runs, its output sent
  // on as output events before every cycle and at every stop.
  host::QueuedConsoleDevice device_;
  host::ConsoleChannel channel_{device_};
  DebugCore core_{{.Console = channel_, .Front = *this, .Polls = true, .NotesOperands = true}};

  bool inRun_ = false;        // the program file is open: a stop can be stepped back from
  bool failureStop_ = false;  // stopped at the run's failure: it can be stepped back from
  bool endStop_ = false;      // stopped at the run's exit or end: the same
  int lineOffset_ = 0;        // 1 when the client counts lines from 0

  // The breakpoints of each source file, by file, as the client last set them.
  std::map<int, std::vector<int>> lineBreakpoints_;
  // What the client asked for, by the path it named, to be placed anew after a restart.
  std::map<std::string, Json> breakpointsAsked_;
  std::vector<int> dataBreakpoints_;
};

}  // namespace zelk::debugger

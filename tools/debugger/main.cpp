// zelk-dbg [--source FILE.zasm] PROGRAM, zelk-dbg --trace[=FILE] PROGRAM, zelk-dbg --dap: the
// step debugger, the tracer and the debug adapter. A PROGRAM.zasm is assembled in memory.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_line/command_line.h"
#include "debugger/command_table.h"
#include "debugger/dap_session.h"
#include "debugger/drive.h"
#include "debugger/line_editor.h"
#include "debugger/protocol_inbox.h"
#include "debugger/record_source.h"
#include "debugger/session.h"
#include "debugger/shared_console.h"
#include "debugger/source_view.h"
#include "debugger/trace_session.h"
#include "debugger/tracer.h"
#include "failures/failures.h"
#include "host/console_channel.h"
#include "host/console_device.h"
#include "platform/file.h"
#include "platform/input_pipe.h"
#include "platform/process.h"
#include "platform/standard_streams.h"
#include "platform/text.h"
#include "program_file/with_program_file.h"
#include "runner/program_source.h"
#include "runner/run_without_dialogue.h"

namespace {

using namespace zelk;

// Turns the command line into one of four jobs: an interactive debugging session, a trace, the
// debug adapter, or the sender of terminal input to a pipe. The options are parsed and checked for
// conflicts first, and Debug then picks the job, the two adapter modes before any PROGRAM is
// looked at. For the prompt and the trace it settles the program file, assembling a source first,
// and builds the console layers that both share. Failures that end the dialogue arrive in main as
// exceptions and become an exit status there.
constexpr std::string_view kUsage =
    "usage: zelk-dbg [--source FILE.zasm] PROGRAM\n"
    "       zelk-dbg --trace[=FILE] PROGRAM\n"
    "       zelk-dbg --dap\n"
    "       zelk-dbg --dap-input PIPE\n";

// The first four lines repeat kUsage, so a change to the forms of the command line has to be made
// in both.
constexpr std::string_view kHelp =
    "usage: zelk-dbg [--source FILE.zasm] PROGRAM\n"
    "       zelk-dbg --trace[=FILE] PROGRAM\n"
    "       zelk-dbg --dap\n"
    "       zelk-dbg --dap-input PIPE\n"
    "\n"
    "Runs the ZELK program file PROGRAM on the interpreter's own machine, stopped before its\n"
    "first instruction, and takes commands at the prompt '(zdb) '; 'help' lists them. The\n"
    "program and the debugger share the console: what is typed while the program reads is\n"
    "the program's. A PROGRAM whose name ends in .zasm is an assembly source: it is\n"
    "assembled first, with zelk-asm's diagnostics, and is the program's source as --source\n"
    "would give it.\n"
    "\n"
    "Options:\n"
    "  --source FILE.zasm  the program's assembly source: its labels and cell names can be\n"
    "                      used, and list shows its lines\n"
    "  --trace[=FILE]      run without stopping and write a line for every instruction\n"
    "                      executed to FILE, or to standard error; '-' is standard output,\n"
    "                      in turn with the program's own\n"
    "  --dap               serve the debug adapter protocol on standard input and output;\n"
    "                      the client's launch request names the program and its source\n"
    "  --dap-input PIPE    what --dap runs in the client's terminal: sends the lines typed\n"
    "                      there to the program as its input\n"
    "  -h, --help          show this help and exit\n"
    "  --version           show the version and exit\n"
    "  --                  take the next argument as PROGRAM, even if it starts with '-'\n"
    "\n"
    "Exit status:\n"
    "  0      the session ended by quit, by the client's disconnect or at the end of the\n"
    "         input\n"
    "  1      the source could not be read or assembled, the trace could not be written,\n"
    "         or the debugger's console failed\n"
    "  2      the command line was wrong\n"
    "With --trace, as zelk-run:\n"
    "  0-255  the program's exit value modulo 256\n"
    "  125    the run failed: 'zelk-dbg: record N: CLASS -> MESSAGE' is on standard error\n"
    "         ('FILE:LINE: TEXT: CLASS -> MESSAGE (record N)' for a source's PROGRAM)\n";

// Of a type that a signal handler may write; volatile makes the session read it afresh through the
// pointer that Debug hands over.
volatile std::sig_atomic_t interrupted = 0;

// Only sets the flag, since little else is allowed inside a signal handler. Acting on it is left
// to the code that holds the flag's address.
extern "C" void OnInterrupt(int) { interrupted = 1; }

void Err(const std::string& text) { platform::WriteStandardError(text); }

// Standard error straight to the descriptor, as the run's own failure reports go.
constexpr command_line::Tool kTool{
    .Name = "zelk-dbg", .Usage = kUsage, .Help = kHelp, .WriteError = platform::WriteStandardError};

// ParseOptions lets only some combinations through: DapInput and Dap each stand alone and leave
// Program empty, and Source never comes with Trace. Code that uses Program must therefore come
// after the two adapter modes.
struct Options {
  std::string Program;
  std::optional<std::string> Source;
  bool Trace = false;
  bool Dap = false;
  std::optional<std::string> DapInput;
  std::string TraceFile;  // empty: standard error
};

// Returns a status when the command line ends the process at once.
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
  std::optional<std::string> program;
  command_line::Arguments args(kTool, argc, argv);
  while (args.Next()) {
    const std::string_view arg = args.Current();
    if (const command_line::OptionValue source = args.WithValue("--source")) {
      // A missing value and an empty one are refused alike.
      if (!source.Value || source.Value->empty()) {
        return kTool.UsageError("--source needs the FILE.zasm of the program");
      }
      if (*source.Value == "-") {
        return kTool.UsageError("--source must be a file: standard input is the console's");
      }
      options.Source = std::string(*source.Value);
    } else if (args.IsOption() && (arg == "--trace" || arg.starts_with("--trace="))) {
      // The FILE only after '=': --trace alone writes to standard error, and the next argument
      // is the PROGRAM.
      options.Trace = true;
      // The prefix `--trace=` is 8 characters long, so `--trace=out.txt` leaves `out.txt`, and
      // `--trace=` leaves nothing, which the next check refuses. Without that check it would pass
      // for a plain --trace.
      options.TraceFile = arg == "--trace" ? std::string() : std::string(arg.substr(8));
      if (arg != "--trace" && options.TraceFile.empty()) {
        return kTool.UsageError("--trace= needs a FILE; --trace alone writes to standard error");
      }
    } else if (args.IsOption() && arg == "--dap") {
      options.Dap = true;
    } else if (const command_line::OptionValue pipe = args.WithValue("--dap-input")) {
      if (!pipe.Value || pipe.Value->empty()) return kTool.UsageError("--dap-input needs the PIPE");
      options.DapInput = std::string(*pipe.Value);
    } else if (args.IsOption()) {
      return kTool.UsageError("unknown option '" + std::string(arg) + "'");
    } else if (const std::optional<int> wrong = kTool.TakeProgram(arg, program, "the console's")) {
      return wrong;
    }
  }
  // A status that the argument reader has settled itself is returned before the checks on
  // combinations and on a missing PROGRAM, so none of them can replace it.
  if (args.Answered()) return args.Answered();
  // The adapter modes are checked before PROGRAM is required, because they take none. Asking for
  // DapInput first also means that --dap together with --dap-input gets this message, not the one
  // below.
  if (options.DapInput) {
    if (program || options.Source || options.Trace || options.Dap) {
      return kTool.UsageError("--dap-input takes nothing else");
    }
    return std::nullopt;
  }
  if (options.Dap) {
    if (program || options.Source || options.Trace) {
      return kTool.UsageError("--dap takes the program and its source from the client's launch");
    }
    return std::nullopt;
  }
  if (!program) return kTool.UsageError("missing the PROGRAM to debug");
  options.Program = std::move(*program);
  if (options.Trace && options.Source) {
    return kTool.UsageError("--source is for the prompt; --trace runs without one");
  }
  // Refused here so that Debug never loads a second source over the one assembled from PROGRAM.
  if (options.Source && runner::IsSourceName(options.Program)) {
    return kTool.UsageError("--source is for a program file: a .zasm PROGRAM is its own source");
  }
  return std::nullopt;
}

// An `error` of 0 means that no system reason is known, and the message then ends after `where`.
// The result is the exit status to return.
int TraceNotWritten(const std::string& where, int error) {
  return kTool.Fail("cannot write the trace to " + where +
                    (error != 0 ? ": " + std::string(std::strerror(error)) : std::string()));
}

// Reads and assembles the source; false after reporting why it cannot serve.
bool LoadSource(std::optional<debugger::SourceView>& source, const std::string& name,
                debugger::RecordSource& program, const std::string& programName) {
  // Filled in the caller's variable, because the session later keeps a pointer to it. It stays
  // filled even when false is returned.
  source.emplace(name);
  if (!source->ReadProblem().empty()) {
    kTool.Fail(source->ReadProblem());
    return false;
  }
  if (!source->Result().Errors.empty()) {
    Err(source->ErrorReport());
    return false;
  }
  // A mismatch is only warned about: the session goes on with the file's records, and the source's
  // names and lines are used as they are.
  if (source->Result().Bytes != program.Bytes()) {
    Err("zelk-dbg: warning: '" + name + "' does not assemble to the bytes of '" + programName +
        "': its lines and names may not fit the records\n");
  }
  return true;
}

// "CLASS -> MESSAGE" of the failure that the I/O code raises.
std::string IOFailure(platform::IOCode code) {
  // The text is had by raising the failure and catching it at once: the code is made the pending
  // result, CheckIO throws for it, and the exception is named. The text stays empty if nothing is
  // thrown, so callers come here only with a code other than None.
  std::string text;
  try {
    failures::SetPendingIOResult(code);
    failures::CheckIO();
  } catch (const failures::Exception& failure) {
    text = debugger::FailureName(failure);
  }
  return text;
}

// The protocol on standard input and output: the program's console is carried in it.
int ServeAdapter() {
  // A read that fails ends the stream as its end does.
  debugger::ProtocolInbox inbox([](char* into, std::size_t size) -> std::size_t {
    const platform::Result<std::size_t> got =
        platform::ReadStandardInput(reinterpret_cast<std::uint8_t*>(into), size);
    return got.Code == platform::IOCode::None ? got.Value : 0;
  });
  // Each frame goes out whole through this callback. A failed write is thrown as DialogueLost,
  // which main reports, since nothing more can be told to the client over the same stream.
  debugger::DapSession session(inbox, [](const std::string& frame) {
    const platform::IOCode code = platform::WriteStandardOutput(
        reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
    if (code != platform::IOCode::None) throw debugger::DialogueLost{IOFailure(code)};
  });
  return session.Serve();
}

// The terminal's side of the program's console under --dap.
int SendInput(const std::string& pipe) {
  const platform::Result<std::unique_ptr<platform::PipeWriter>> to =
      platform::PipeWriter::Open(pipe);
  if (to.Code != platform::IOCode::None) {
    return kTool.Fail("cannot open the pipe '" + pipe + "': " + IOFailure(to.Code));
  }
  // Open can succeed without giving a writer: that is the case of a name that is no pipe, told
  // apart from a pipe that failed to open.
  if (!to.Value) {
    return kTool.Fail("'" + pipe + "' is no pipe: --dap-input writes only to the pipe that " +
                      "--dap names in its terminal request, and leaves anything else unwritten");
  }
  platform::WriteStandardError("The program's input: type its lines here.\n");
  std::array<std::uint8_t, 4096> buffer{};
  for (;;) {
    // Passes on whatever one read returns, at most 4096 bytes, without waiting for whole lines or
    // looking at the contents. Only `got.Value` bytes are written, as the rest of the buffer may
    // hold an earlier read.
    const platform::Result<std::size_t> got =
        platform::ReadStandardInput(buffer.data(), buffer.size());
    if (got.Code != platform::IOCode::None) {
      return kTool.Fail("cannot read the terminal: " + IOFailure(got.Code));
    }
    // A read of no bytes is the end of the input and a normal end.
    if (got.Value == 0) return 0;
    if (const platform::IOCode code = to.Value->Write(buffer.data(), got.Value);
        code != platform::IOCode::None) {
      return kTool.Fail("cannot send the input to '" + pipe + "': " + IOFailure(code));
    }
  }
}

// What Tab completes: the commands first, then labels, cells and the words after info and set.
std::vector<std::string> CommandWords() {
  std::vector<std::string> words;
  for (const debugger::Command& command : debugger::Commands()) {
    // print/F and x/N are forms, not words: what comes before the '/' is.
    std::string name(command.Name);
    // An upper-case last letter marks the part after the slash as a placeholder: `print/F` becomes
    // `print` and `x/N` becomes `x`. A name that ends otherwise is kept whole.
    if (name.find('/') != std::string::npos &&
        std::isupper(static_cast<unsigned char>(name.back()))) {
      name.erase(name.find('/'));
    }
    // Cutting the form off can give a word already listed, so each word is added once, at its
    // first place in the table.
    if (std::find(words.begin(), words.end(), name) == words.end()) words.push_back(name);
  }
  return words;
}

// Without a source there are no labels or cell names, and only the fixed words are offered.
std::vector<std::string> NameWords(const debugger::SourceView* source) {
  std::vector<std::string> words = {"breakpoints", "machine",      "history",
                                    "display",     "history-size", "var"};
  if (source != nullptr) {
    for (std::string& label : source->LabelNames()) words.push_back(std::move(label));
    for (std::string& cell : source->AllCellNames()) words.push_back(std::move(cell));
  }
  return words;
}

// A source given as the PROGRAM: assembled as zelk-asm would, with its diagnostics, into a
// temporary program file that goes with the session. False after reporting why it cannot serve.
bool AssembleProgram(std::optional<debugger::SourceView>& source, const std::string& name,
                     runner::TemporaryProgram& assembled) {
  source.emplace(name);
  if (!source->ReadProblem().empty()) {
    kTool.Fail(source->ReadProblem());
    return false;
  }
  // Written before the errors are looked at, so diagnostics show even when the assembly succeeds
  // and the session goes on.
  Err(source->DiagnosticReport());
  if (!source->Result().Errors.empty()) return false;
  std::string reason;
  // The assembled bytes go to a file because the rest of the program opens its PROGRAM by name,
  // whether it was assembled or not.
  if (!assembled.Create(source->Result().Bytes, reason)) {
    kTool.Fail(reason);
    return false;
  }
  return true;
}

int Debug(const Options& options) {
  // Both adapter modes leave before PROGRAM is used, which is empty for them.
  if (options.DapInput) return SendInput(*options.DapInput);
  if (options.Dap) return ServeAdapter();
  std::optional<debugger::SourceView> source;
  // Declared at this level so that the temporary file outlasts the trace or the session, which
  // open it by name.
  runner::TemporaryProgram assembled;
  std::u16string program = platform::NarrowToWide(options.Program);
  if (runner::IsSourceName(options.Program)) {
    if (!AssembleProgram(source, options.Program, assembled)) return command_line::kErrorStatus;
    // From here `program` names the file to run, while `options.Program` keeps the name that was
    // typed, for the messages.
    program = assembled.Name();
  } else if (runner::LooksLikeAssemblyText(options.Program)) {
    Err("zelk-dbg: hint: '" + options.Program +
        "' looks like assembly text; a source is debugged when its name ends in .zasm, or "
        "assemble it with zelk-asm first\n");
  }
  // Captures `program` by reference and opens the file only when called, so it must not outlive
  // this function.
  auto open = [&](auto&& work) { program_file::WithProgramFile(program, work); };

  // Each console layer holds on to the one before it, so the order of these declarations matters:
  // they are destroyed in reverse, the users before what they use.
  host::SystemConsoleDevice system;
  debugger::EndNoticingDevice device(system);
  host::ConsoleChannel channel(device);
  debugger::SharedConsole console(channel, device);
  debugger::FileRecords records(program);

  if (options.Trace) {
    // The choice runs from no name, to '-', to a named file. A named file is first compared by
    // identity, not by spelling, with the program and with the typed PROGRAM, so another path to
    // the same file is caught too. Only then is it opened.
    std::optional<debugger::TraceSink> sink;
    if (options.TraceFile.empty()) {
      sink = debugger::TraceSink::StandardError();
    } else if (options.TraceFile == "-") {
      // Goes through the same console as the program's output, which is what keeps the two in
      // turn.
      sink = debugger::TraceSink::Console(console);
    } else if (const std::optional<platform::FileIdentity> trace =
                   platform::IdentityOf(platform::NarrowToWide(options.TraceFile));
               trace && (trace == platform::IdentityOf(program) ||
                         trace == platform::IdentityOf(platform::NarrowToWide(options.Program)))) {
      // Opening it for the trace would empty the program before it runs (or the source that
      // it was assembled from).
      return kTool.Fail("the trace '" + options.TraceFile + "' would overwrite the program");
    } else if (!(sink = debugger::TraceSink::File(options.TraceFile))) {
      return TraceNotWritten("'" + options.TraceFile + "'", errno);
    }
    const std::string where =
        options.TraceFile.empty() ? std::string("standard error") : "'" + options.TraceFile + "'";
    debugger::TraceSession session(console, records, *sink);
    int status = 1;
    try {
      // A program that is not there fails the run outside every instruction, named.
      const std::string tool = platform::IsExistingFile(program)
                                   ? std::string("zelk-dbg")
                                   : "zelk-dbg: cannot open '" + options.Program + "'";
      // The source is there only when PROGRAM was a .zasm file, because ParseOptions refuses
      // --source with --trace. Otherwise a null pointer is passed.
      status = debugger::RunTrace(session, open, tool, channel, source ? &*source : nullptr);
    } catch (const debugger::TraceLost&) {
      // The program's output so far still goes out.
      channel.Flush();
      // Clears an I/O result that may still be pending, so that the lost trace is the failure
      // reported.
      failures::SetPendingIOResult(platform::IOCode::None);
      // The result is not looked at, as the trace is reported as lost either way.
      sink->Finish();
      return TraceNotWritten(where, sink->Error());
    }
    // Finishing can fail after a run that went well. The trace's failure then takes the place of
    // the program's exit value.
    if (!sink->Finish()) return TraceNotWritten(where, sink->Error());
    return status;
  }

  if (options.Source && !LoadSource(source, *options.Source, records, options.Program)) {
    return command_line::kErrorStatus;
  }
  // Set only for the prompt: the trace and the adapter have returned by now, and this function
  // leaves their handling of Ctrl+C as it was.
  std::signal(SIGINT, OnInterrupt);
  debugger::Session session({.Console = console,
                             .Program = records,
                             .Source = source ? &*source : nullptr,
                             .Interrupt = &interrupted});
  // Null when the prompt is not an editable terminal. The console is then given no line reader.
  std::unique_ptr<debugger::LineEditor> editor =
      debugger::LineEditor::ForTerminal(debugger::DefaultHistoryFile());
  if (editor) {
    editor->Complete(CommandWords(), NameWords(source ? &*source : nullptr));
    // The console gets a plain pointer and the editor stays owned here, so it must live until the
    // session is over and the console flushed.
    console.UseLineReader(editor.get());
  }
  const int status = debugger::RunInteractive(session, open);
  // Sends out what is still buffered before the status is returned.
  console.Flush();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  platform::PrepareProcess();
  Options options;
  // A status here means that the command line has already been answered or refused, so nothing is
  // set up for a run.
  if (const std::optional<int> status = ParseOptions(argc, argv, options)) return *status;
  failures::CreateSharedOutOfMemory();
  try {
    // Whatever escapes from any of the modes ends here as a message and a status. A lost dialogue
    // carries its own text, a failure is shown as its class and message, and running out of memory
    // has its own report.
    return Debug(options);
  } catch (const debugger::DialogueLost& lost) {
    return kTool.Fail("the console failed: " + lost.What);
  } catch (const failures::Exception& failure) {
    return kTool.Fail(std::string(failure.ClassName()) + " -> " +
                      platform::WideToNarrow(failure.Message()));
  } catch (const std::bad_alloc&) {
    return kTool.OutOfMemory();
  }
}

// zelk-lsp: the language server for ZELK assembly, speaking the protocol on standard input and
// output for an editor that starts it.
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "command_line/command_line.h"
#include "lsp/server.h"
#include "platform/process.h"
#include "platform/standard_streams.h"
#include "protocol/framing.h"

namespace {

using namespace zelk;

constexpr std::string_view kUsage = "usage: zelk-lsp [--stdio]\n";

constexpr std::string_view kHelp =
    "usage: zelk-lsp [--stdio]\n"
    "\n"
    "The language server for ZELK assembly: an editor starts it and speaks the Language Server\n"
    "Protocol with it on standard input and output. It assembles each open document as it is\n"
    "typed, with zelk-asm's diagnostics, and answers for its names, instructions and layout.\n"
    "\n"
    "Options:\n"
    "  --stdio           speak on standard input and output (the only way; accepted for the\n"
    "                    clients that pass it)\n"
    "  -h, --help        show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0      exit came after shutdown\n"
    "  1      exit came without shutdown, or the input ended first\n"
    "  2      the command line was wrong\n";

constexpr command_line::Tool kTool{.Name = "zelk-lsp", .Usage = kUsage, .Help = kHelp};

// A value is the status to exit with at once; nullopt lets the server start. The first argument
// that is not accepted ends the parsing.
std::optional<int> ParseOptions(int argc, char** argv) {
  command_line::Arguments args(kTool, argc, argv);
  while (args.Next()) {
    const std::string_view arg = args.Current();
    // Changes nothing, so it may be given more than once.
    if (arg == "--stdio") continue;
    if (args.IsOption()) return kTool.UsageError("unknown option '" + std::string(arg) + "'");
    return kTool.UsageError("'" + std::string(arg) + "': zelk-lsp takes options only");
  }
  return args.Answered();
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before anything is written, so that a client that has closed its end is met as a failed
  // write in `out` and not as a signal that ends the process.
  platform::FailWritesInsteadOfSignals();
  if (const std::optional<int> status = ParseOptions(argc, argv)) return *status;
  // A frame states its body's length in bytes; on Windows a text-mode stream would turn each '\n'
  // into two bytes and put the client out of step.
  platform::SetBinaryMode(stdout);
  // One device read at a time, which returns what has come: a message must be answered before
  // the next is sent. A read that fails ends the input.
  protocol::FrameReader in([](char* into, std::size_t size) -> std::size_t {
    const platform::Result<std::size_t> read =
        platform::ReadStandardInput(reinterpret_cast<std::uint8_t*>(into), size);
    // Zero is also what the reader gets at the end of the input, so a failure needs no path of its
    // own.
    return read.Code == platform::IOCode::None ? read.Value : 0;
  });
  bool writable = true;
  const auto out = [&writable](const std::string& body) {
    const std::string frame = protocol::Framed(body);
    // Once a write fails, writable stays false and later messages are dropped: bytes after a
    // broken frame could not be told apart by the client. The flush matters because stdout to a
    // pipe is buffered, and the client would wait for an answer still held here.
    writable = writable && std::fwrite(frame.data(), 1, frame.size(), stdout) == frame.size() &&
               std::fflush(stdout) == 0;
  };
  try {
    return lsp::Serve(in, out);
  } catch (const std::bad_alloc&) {
    // The server answers for memory that runs out inside a feature request or a document
    // notification. This catches the rest, such as a failure while a message is being parsed.
    return kTool.OutOfMemory();
  }
}

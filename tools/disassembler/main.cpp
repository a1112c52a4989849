// zelk-dis PROGRAM: prints a program file as assembly text on standard output.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "command_line/command_line.h"
#include "disassembler/disassemble.h"
#include "disassembler/read_program.h"
#include "platform/process.h"
#include "platform/standard_streams.h"

namespace {

// Turns one program file, or standard input, into an assembly listing on standard output. The
// arguments are settled first, then the program is read into memory as a whole, and only then is
// the listing written. Errors in opening, reading or writing each end with a message that names
// the step and, where known, the system's reason.
constexpr std::string_view kUsage = "usage: zelk-dis PROGRAM\n";

constexpr std::string_view kHelp =
    "usage: zelk-dis PROGRAM\n"
    "\n"
    "Writes the ZELK program file PROGRAM on standard output as assembly text, one line a\n"
    "record with its index and bytes in a comment; zelk-asm turns the text back into the same\n"
    "bytes. PROGRAM '-' is standard input.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "  --             take the next argument as PROGRAM, even if it starts with '-'\n"
    "\n"
    "Exit status:\n"
    "  0      the listing was written\n"
    "  1      the program could not be read, or the listing could not be written\n"
    "  2      the command line was wrong\n";

constexpr zelk::command_line::Tool kTool{.Name = "zelk-dis", .Usage = kUsage, .Help = kHelp};

int List(const std::string& name) {
  const bool fromInput = name == "-";
  // The program is raw bytes, and a stream in text mode may alter line ends on some platforms.
  // This has to come before the first read.
  if (fromInput) zelk::platform::SetBinaryMode(stdin);
  const zelk::disassembler::ProgramBytes program =
      fromInput ? zelk::disassembler::ReadProgram(stdin) : zelk::disassembler::ReadProgram(name);
  const std::string shown = fromInput ? std::string("standard input") : "'" + name + "'";
  if (program.OpenError != 0) {
    return kTool.Fail("cannot open " + shown + ": " + std::strerror(program.OpenError));
  }
  // Bytes that arrived before a read error are not listed, so a listing never passes off a part as
  // the program.
  if (program.ReadError != 0) {
    return kTool.Fail("cannot read " + shown + ": " + std::strerror(program.ReadError));
  }
  zelk::disassembler::Disassemble(program.Bytes, program.CutShort, std::cout);
  // Output may still sit in the buffer, and a full disk may show only once it is flushed. The
  // stream is therefore tested after this.
  std::cout.flush();
  if (std::cout) return 0;
  // The stream fails on the first write the system refuses and writes nothing after it, so errno
  // still tells why.
  const int writeErrno = errno;
  // With errno at 0 the message leaves out the reason.
  return kTool.Fail(std::string("cannot write the listing") +
                    (writeErrno != 0 ? std::string(": ") + std::strerror(writeErrno) : ""));
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before any output, as it sets how a failed write is met.
  zelk::platform::FailWritesInsteadOfSignals();
  std::optional<std::string> program;
  zelk::command_line::Arguments args(kTool, argc, argv);
  while (args.Next()) {
    const std::string_view arg = args.Current();
    if (args.IsOption()) return kTool.UsageError("unknown option '" + std::string(arg) + "'");
    if (const std::optional<int> wrong = kTool.TakeProgram(arg, program)) return *wrong;
  }
  // Asked before the check for PROGRAM, since a command line that is already answered need not
  // name one.
  if (args.Answered()) return *args.Answered();
  if (!program) return kTool.UsageError("missing the PROGRAM to list");
  try {
    // The whole program is held in memory, so a large one can run out of it here.
    return List(*program);
  } catch (const std::bad_alloc&) {
    return kTool.OutOfMemory();
  }
}

// zelk-dis PROGRAM: prints a program file as assembly text on standard output.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "disassembler/disassemble.h"
#include "disassembler/read_program.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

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

void Say(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int Fail(const std::string& message) {
  Say(stderr, "zelk-dis: error: " + message + "\n");
  return 1;
}

int UsageError(const std::string& problem) {
  Say(stderr,
      "zelk-dis: " + problem + "\n" + std::string(kUsage) + "Try 'zelk-dis --help' for more.\n");
  return 2;
}

int List(const std::string& name) {
  const bool fromInput = name == "-";
#ifdef _WIN32
  if (fromInput) _setmode(_fileno(stdin), _O_BINARY);
#endif
  const zelk::disassembler::ProgramBytes program =
      fromInput ? zelk::disassembler::ReadProgram(stdin) : zelk::disassembler::ReadProgram(name);
  const std::string shown = fromInput ? std::string("standard input") : "'" + name + "'";
  if (program.OpenError != 0) {
    return Fail("cannot open " + shown + ": " + std::strerror(program.OpenError));
  }
  if (program.ReadError != 0) {
    return Fail("cannot read " + shown + ": " + std::strerror(program.ReadError));
  }
  zelk::disassembler::Disassemble(program.Bytes, program.CutShort, std::cout);
  std::cout.flush();
  if (std::cout) return 0;
  // The stream fails on the first write the system refuses and writes nothing after it, so errno
  // still tells why.
  const int writeErrno = errno;
  return Fail(std::string("cannot write the listing") +
              (writeErrno != 0 ? std::string(": ") + std::strerror(writeErrno) : ""));
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> program;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool option = !optionsEnded && arg.size() > 1 && arg[0] == '-';
    if (option && (arg == "-h" || arg == "--help")) {
      Say(stdout, kHelp);
      return 0;
    }
    if (option && arg == "--version") {
      Say(stdout, "zelk-dis " ZELK_VERSION "\n");
      return 0;
    }
    if (option && arg == "--") {
      optionsEnded = true;
    } else if (option) {
      return UsageError("unknown option '" + std::string(arg) + "'");
    } else if (program) {
      return UsageError("one PROGRAM only: '" + std::string(arg) + "' is one too many");
    } else if (arg.empty()) {
      return UsageError("the PROGRAM name is empty");
    } else {
      program = arg;
    }
  }
  if (!program) return UsageError("missing the PROGRAM to list");
  try {
    return List(*program);
  } catch (const std::bad_alloc&) {
    // Said without building a text, which could need the memory that ran out.
    std::fputs("zelk-dis: error: out of memory\n", stderr);
    return 1;
  }
}

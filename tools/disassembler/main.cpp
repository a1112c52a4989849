// zelk-dis PROGRAM: prints a program file as assembly text on standard output.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "disassembler/disassemble.h"
#include "disassembler/read_program.h"

namespace {

int Fail(const std::string& message) {
  std::cerr << "zelk-dis: error: " << message << "\n";
  return 1;
}

int List(const std::string& name) {
  const zelk::disassembler::ProgramBytes program = zelk::disassembler::ReadProgram(name);
  if (program.OpenError != 0) {
    return Fail("cannot open '" + name + "': " + std::strerror(program.OpenError));
  }
  if (program.ReadError != 0) {
    return Fail("cannot read '" + name + "': " + std::strerror(program.ReadError));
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
  if (argc != 2 || argv[1][0] == '\0') {
    std::cerr << "usage: zelk-dis PROGRAM\n";
    return 2;
  }
  try {
    return List(argv[1]);
  } catch (const std::bad_alloc&) {
    // Said without building a text, which could need the memory that ran out.
    std::cerr << "zelk-dis: error: out of memory\n";
    return 1;
  }
}

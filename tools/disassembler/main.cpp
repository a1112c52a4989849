// zelk-dis PROGRAM: prints a program file as assembly text on standard output.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "disassembler/disassemble.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::cerr << "usage: zelk-dis PROGRAM\n";
    return 2;
  }
  const std::string name = argv[1];
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    std::cerr << "zelk-dis: error: cannot open '" << name << "': " << std::strerror(errno) << "\n";
    return 1;
  }
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  if (in.bad()) {
    std::cerr << "zelk-dis: error: cannot read '" << name << "'\n";
    return 1;
  }
  std::cout << zelk::disassembler::Disassemble(bytes);
  std::cout.flush();
  return std::cout ? 0 : 1;
}

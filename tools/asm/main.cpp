// zelk-asm SOURCE -o PROGRAM: assembles a source file into a program file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "asm/assembler.h"

namespace fs = std::filesystem;

namespace {

// Command line front end of the assembler. It parses the arguments, reads the whole source,
// refuses to write over it, assembles in memory and writes the program only when there were no
// errors. The exit status is 0 for success or help, 1 for a reported error and 2 for wrong usage.
constexpr const char* Usage = "usage: zelk-asm SOURCE -o PROGRAM\n";

int Fail(const std::string& message) {
  std::cerr << "zelk-asm: error: " << message << "\n";
  return 1;
}

// Writes beside the target and renames, so that the target is either the whole new program or
// untouched. "x" makes the open fail rather than reuse a name someone else holds.
bool WriteProgram(const fs::path& target, const std::vector<std::uint8_t>& bytes, std::string& reason) {
  std::random_device seed;
  std::FILE* file = nullptr;
  fs::path temp;
  // Only a name already taken is worth another random suffix; any other failure would repeat, so
  // it ends the loop with errno still telling the reason.
  for (int attempt = 0; attempt < 16 && file == nullptr; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".tmp%08x", static_cast<unsigned>(seed()));
    temp = target;
    // The temporary file stays in the target's directory because a rename cannot move a file
    // across file systems.
    temp.replace_filename("." + target.filename().string() + suffix);
    file = std::fopen(temp.c_str(), "wbx");
    if (file == nullptr && errno != EEXIST) break;
  }
  if (file == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Saved at once, since fclose may change errno before the reason is built.
  const int write_errno = errno;
  // Closing flushes the buffer, so a full disk may show up only here; the rename has to wait for
  // its result.
  const bool closed = std::fclose(file) == 0;
  std::error_code error;
  if (written && closed) {
    fs::rename(temp, target, error);
    if (!error) return true;
    reason = error.message();
  } else {
    reason = std::strerror(written ? errno : write_errno);
  }
  // Reached only on failure. The reason is already a string, so reusing the error variable loses
  // nothing.
  fs::remove(temp, error);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string source_name;
  std::string program_name;
  bool have_program = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A second -o, or one with nothing after it, matches no branch and ends in the usage message.
    if (arg == "-o" && i + 1 < argc && !have_program) {
      program_name = argv[++i];
      have_program = true;
    } else if (arg == "-h" || arg == "--help") {
      std::cout << Usage;
      return 0;
    } else if (source_name.empty() && !arg.empty() && arg != "-o") {
      source_name = arg;
    } else {
      std::cerr << Usage;
      return 2;
    }
  }
  if (source_name.empty() || !have_program || program_name.empty()) {
    std::cerr << Usage;
    return 2;
  }

  std::ifstream in(source_name, std::ios::binary);
  if (!in) return Fail("cannot open '" + source_name + "': " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Fail("cannot read '" + source_name + "'");

  std::error_code error;
  // Compares the files themselves, so another spelling of the same path is caught too. A program
  // that does not exist yet yields false, and the error is left unread.
  if (fs::equivalent(source_name, program_name, error)) {
    return Fail("the program '" + program_name + "' would overwrite its source");
  }

  const zelk::assembler::AssemblyResult result = zelk::assembler::Assemble(text.str());
  if (!result.Errors.empty()) {
    for (const zelk::assembler::Diagnostic& d : result.Errors) {
      std::cerr << source_name << ":" << d.Where.Line << ":" << d.Where.Column << ": error: " << d.Message << "\n";
    }
    return 1;
  }

  std::string reason;
  if (!WriteProgram(program_name, result.Bytes, reason)) {
    return Fail("cannot write '" + program_name + "': " + reason);
  }
  return 0;
}

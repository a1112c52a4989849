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

#include "assembler/assemble.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage = "usage: zelk-asm SOURCE -o PROGRAM\n";

int Fail(const std::string& message) {
  std::cerr << "zelk-asm: error: " << message << "\n";
  return 1;
}

// Writes beside the target and renames, so that the target is either the whole new program or
// untouched. "x" makes the open fail rather than reuse a name someone else holds.
bool WriteProgram(const fs::path& target, const std::vector<std::uint8_t>& bytes,
                  std::string& reason) {
  std::random_device seed;
  std::FILE* file = nullptr;
  fs::path temp;
  for (int attempt = 0; attempt < 16 && file == nullptr; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".tmp%08x", static_cast<unsigned>(seed()));
    temp = target;
    temp.replace_filename("." + target.filename().string() + suffix);
    file = std::fopen(temp.c_str(), "wbx");
    if (file == nullptr && errno != EEXIST) break;
  }
  if (file == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int writeErrno = errno;
  const bool closed = std::fclose(file) == 0;
  std::error_code error;
  if (written && closed) {
    fs::rename(temp, target, error);
    if (!error) return true;
    reason = error.message();
  } else {
    reason = std::strerror(written ? errno : writeErrno);
  }
  fs::remove(temp, error);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string sourceName;
  std::string programName;
  bool haveProgram = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-o" && i + 1 < argc && !haveProgram) {
      programName = argv[++i];
      haveProgram = true;
    } else if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (sourceName.empty() && !arg.empty() && arg != "-o") {
      sourceName = arg;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (sourceName.empty() || !haveProgram || programName.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  std::ifstream in(sourceName, std::ios::binary);
  if (!in) return Fail("cannot open '" + sourceName + "': " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Fail("cannot read '" + sourceName + "'");

  std::error_code error;
  if (fs::equivalent(sourceName, programName, error)) {
    return Fail("the program '" + programName + "' would overwrite its source");
  }

  const zelk::assembler::AssemblyResult result = zelk::assembler::Assemble(text.str());
  if (!result.Errors.empty()) {
    for (const zelk::assembler::Diagnostic& d : result.Errors) {
      std::cerr << sourceName << ":" << d.Where.Line << ":" << d.Where.Column
                << ": error: " << d.Message << "\n";
    }
    return 1;
  }

  std::string reason;
  if (!WriteProgram(programName, result.Bytes, reason)) {
    return Fail("cannot write '" + programName + "': " + reason);
  }
  return 0;
}

// zelk-asm SOURCE -o PROGRAM: assembles a source file into a program file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "assembler/assemble.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage = "usage: zelk-asm SOURCE -o PROGRAM\n";

// Lines and columns count in an int, one past the last byte included.
constexpr std::size_t kLargestSource = std::numeric_limits<int>::max() - 1;

int Fail(const std::string& message) {
  std::cerr << "zelk-asm: error: " << message << "\n";
  return 1;
}

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The whole source, or false with the message to give. Any file that opens will do: a regular
// file, a device, a pipe; a directory opens but fails to read.
bool ReadSource(const std::string& name, std::string& text, std::string& message) {
  const std::unique_ptr<std::FILE, CloseFile> file(std::fopen(name.c_str(), "rb"));
  if (!file) {
    message = "cannot open '" + name + "': " + std::strerror(errno);
    return false;
  }
  const std::string tooLarge = "'" + name + "' is too large: a source holds at most " +
                               std::to_string(kLargestSource) + " bytes";
  std::error_code error;
  if (fs::is_regular_file(name, error)) {
    const std::uintmax_t size = fs::file_size(name, error);
    if (!error && size > kLargestSource) {
      message = tooLarge;
      return false;
    }
    // One byte more than the file, so that the read that meets its end needs no more room.
    if (!error) text.reserve(static_cast<std::size_t>(size) + 1);
  }
  constexpr std::size_t kChunk = 1 << 16;
  while (true) {
    const std::size_t had = text.size();
    const std::size_t room = text.capacity() - had;
    const std::size_t want = room == 0 ? kChunk : std::min(kChunk, room);
    text.resize(had + want);
    const std::size_t got = std::fread(text.data() + had, 1, want, file.get());
    const int readErrno = errno;
    text.resize(had + got);
    if (text.size() > kLargestSource) {
      message = tooLarge;
      return false;
    }
    if (got == want) continue;
    if (!std::ferror(file.get())) return true;
    message = "cannot read '" + name + "': " + std::strerror(readErrno);
    return false;
  }
}

// The file that an open of `target` would write: a symbolic link is followed to the end, so that
// the program replaces the file it points to (or creates it), never the link. None for a loop.
std::optional<fs::path> FinalTarget(const fs::path& target) {
  fs::path path = target;
  for (int hops = 0; hops <= 40; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
    const fs::path next = fs::read_symlink(path, error);
    if (error) return path;  // let the write report what is wrong
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::nullopt;
}

// Straight into a device or a pipe, which must stay what it is.
bool WriteThrough(const fs::path& target, const std::vector<std::uint8_t>& bytes,
                  std::string& reason) {
  std::FILE* file = std::fopen(target.string().c_str(), "wb");
  if (file == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int writeErrno = errno;
  const bool closed = std::fclose(file) == 0;
  if (written && closed) return true;
  reason = std::strerror(written ? errno : writeErrno);
  return false;
}

// Writes beside the target and renames, so that the target is either the whole new program or
// untouched. "x" makes the open fail rather than reuse a name someone else holds.
bool WriteAndRename(const fs::path& target, const std::vector<std::uint8_t>& bytes,
                    std::string& reason) {
  std::random_device seed;
  std::FILE* file = nullptr;
  fs::path temp;
  for (int attempt = 0; attempt < 16 && file == nullptr; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".tmp%08x", static_cast<unsigned>(seed()));
    temp = target;
    temp.replace_filename("." + target.filename().string() + suffix);
    file = std::fopen(temp.string().c_str(), "wbx");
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

// A regular file (or none yet) is replaced whole by a rename; a device node or a pipe is written
// through, since a rename would put a regular file in its place.
bool WriteProgram(const fs::path& target, const std::vector<std::uint8_t>& bytes,
                  std::string& reason) {
  const std::optional<fs::path> path = FinalTarget(target);
  if (!path) {
    reason = std::strerror(ELOOP);
    return false;
  }
  std::error_code error;
  const fs::file_status status = fs::status(*path, error);
  const bool special =
      fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
  return special ? WriteThrough(*path, bytes, reason) : WriteAndRename(*path, bytes, reason);
}

int Assemble(const std::string& sourceName, const std::string& programName) {
  std::string text;
  std::string message;
  if (!ReadSource(sourceName, text, message)) return Fail(message);

  std::error_code error;
  if (fs::equivalent(sourceName, programName, error)) {
    return Fail("the program '" + programName + "' would overwrite its source");
  }

  const zelk::assembler::AssemblyResult result = zelk::assembler::Assemble(text);
  zelk::assembler::Diagnostics said;
  std::merge(result.Errors.begin(), result.Errors.end(), result.Warnings.begin(),
             result.Warnings.end(), std::back_inserter(said), zelk::assembler::InSourceOrder);
  for (const zelk::assembler::Diagnostic& d : said) {
    std::cerr << zelk::assembler::FormatDiagnostic(sourceName, d) << "\n";
  }
  if (!result.Errors.empty()) return 1;

  std::string reason;
  if (!WriteProgram(programName, result.Bytes, reason)) {
    return Fail("cannot write '" + programName + "': " + reason);
  }
  return 0;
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

  try {
    return Assemble(sourceName, programName);
  } catch (const std::bad_alloc&) {
    // Said without building a text, which could need the memory that ran out.
    std::cerr << "zelk-asm: error: out of memory\n";
    return 1;
  }
}

// A file that a tool writes, put in place whole or not at all: a regular file (or none yet) is
// written beside its target and renamed over it, a device or a pipe is written through, and '-'
// is standard output.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelk::command_line {

// The name of standard output as an output's FILE.
inline constexpr std::string_view kStandardOutputName = "-";

class OutputFile {
 public:
  // A link is followed to its end, so that the file it names is replaced and the link stays.
  explicit OutputFile(std::string name);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // An output never committed leaves no temporary file behind.
  ~OutputFile();

  const std::string& Name() const { return name_; }
  // Whether Commit renames a temporary file over the target: not for '-', a device or a pipe,
  // whose bytes go straight out as they are written.
  bool Renames() const { return !standard_ && !through_; }

  // Opens where the bytes go: a temporary file beside the target, the target itself, or standard
  // output in binary mode. False with the reason when it cannot, which Commit says again.
  bool Open(std::string& reason);
  // Writes the bytes; after a failure, here or in Fail, the rest is dropped.
  void Write(std::string_view bytes);
  // Marks the output failed for the reason `error` (an errno value), unless it failed already.
  void Fail(int error);
  // Closes the file (flushes standard output); false with the reason of the first failure.
  bool Finish(std::string& reason);
  // Finishes and renames the temporary file into place; false with the
  // reason of the first failure, and the target as it was.
  bool Commit(std::string& reason);

 private:
  bool OpenBeside();
  void RemoveTemporary();

  std::string name_;
  std::filesystem::path target_;
  std::filesystem::path temp_;  // the temporary file while it is there
  std::FILE* file_ = nullptr;
  bool standard_ = false;
  bool through_ = false;
  int loopError_ = 0;  // the links loop: nothing to open
  int error_ = 0;      // the first failure
  int guard_ = -1;     // the temporary file's place among those a signal removes
};

}  // namespace zelk::command_line

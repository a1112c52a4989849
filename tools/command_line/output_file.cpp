// The tools' output files: written beside the target and renamed, or written through.
#include "command_line/output_file.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>

#include "platform/file_system_path.h"
#include "platform/process.h"
#include "platform/standard_streams.h"

namespace fs = std::filesystem;

namespace zelk::command_line {
namespace {

// The file that an open of `target` would write: a symbolic link is followed to the end, so that
// the output replaces the file it points to (or creates it), never the link. None for a loop.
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

int LastError() { return errno != 0 ? errno : EIO; }

// A device or a pipe, which a rename would replace by a regular file.
bool WritesThrough(const fs::path& target) {
  std::error_code error;
  const fs::file_status status = fs::status(target, error);
  if (fs::is_directory(status)) return false;
  if (fs::exists(status) && !fs::is_regular_file(status)) return true;
  // The file system library may not tell a device's name (NUL, CON) from a file.
  return platform::IsReservedDeviceName(target);
}

// Guarded by name, so that an ending signal removes the temporary file (where one can).
int Guard(const fs::path& path) { return platform::GuardTemporaryFile(path.string()); }
void Unguard(int slot) { platform::UnguardTemporaryFile(slot); }

}  // namespace

OutputFile::OutputFile(std::string name) : name_(std::move(name)) {
  if (name_ == kStandardOutputName) {
    standard_ = true;
    return;
  }
  const std::optional<fs::path> path = FinalTarget(name_);
  if (!path) {
    loopError_ = ELOOP;
    return;
  }
  target_ = *path;
  through_ = WritesThrough(target_);
}

OutputFile::~OutputFile() {
  if (file_ != nullptr && !standard_) std::fclose(file_);
  RemoveTemporary();
}

bool OutputFile::Open(std::string& reason) {
  if (standard_) {
    // The bytes as they are: a CSV's CR LF stays CR LF on Windows too.
    platform::SetBinaryMode(stdout);
    file_ = stdout;
    return true;
  }
  if (loopError_ != 0) {
    Fail(loopError_);
  } else if (through_) {
    file_ = std::fopen(target_.string().c_str(), "wb");
    if (file_ == nullptr) Fail(LastError());
  } else if (!OpenBeside()) {
    Fail(LastError());
  }
  if (file_ == nullptr) reason = std::strerror(error_);
  return file_ != nullptr;
}

// "x" makes the open fail rather than reuse a name someone else holds.
bool OutputFile::OpenBeside() {
  std::random_device seed;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".tmp%08x", static_cast<unsigned>(seed()));
    fs::path temp = target_;
    temp.replace_filename("." + target_.filename().string() + suffix);
    // Guarded before it exists, so that no moment leaves it to a signal.
    const int slot = Guard(temp);
    file_ = std::fopen(temp.string().c_str(), "wbx");
    if (file_ != nullptr) {
      temp_ = temp;
      guard_ = slot;
      return true;
    }
    const int error = errno;
    Unguard(slot);
    errno = error;
    if (error != EEXIST) return false;
  }
  return false;
}

void OutputFile::Write(std::string_view bytes) {
  if (file_ == nullptr || error_ != 0 || bytes.empty()) return;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) error_ = LastError();
}

void OutputFile::Fail(int error) {
  if (error_ == 0) error_ = error != 0 ? error : EIO;
}

bool OutputFile::Finish(std::string& reason) {
  if (file_ != nullptr) {
    errno = 0;
    const bool finished = (standard_ ? std::fflush(file_) : std::fclose(file_)) == 0;
    if (!finished) Fail(LastError());
    file_ = nullptr;
  }
  if (error_ != 0) reason = std::strerror(error_);
  return error_ == 0;
}

bool OutputFile::Commit(std::string& reason) {
  if (!Finish(reason)) return false;
  if (temp_.empty()) return true;
  std::error_code error;
  fs::rename(temp_, target_, error);
  if (error) {
    reason = error.message();
    return false;
  }
  Unguard(guard_);
  guard_ = -1;
  temp_.clear();
  return true;
}

void OutputFile::RemoveTemporary() {
  if (temp_.empty()) return;
  std::error_code error;
  fs::remove(temp_, error);
  Unguard(guard_);
  guard_ = -1;
  temp_.clear();
}

}  // namespace zelk::command_line

// The tools' output files: written beside the target and renamed, or written through.
#include "command_line/output_file.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>

#include "platform/file.h"
#include "platform/standard_streams.h"

#ifndef _WIN32
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#endif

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
#ifdef _WIN32
  // The file system library may not tell a device's name (NUL, CON) from a file: the open file
  // does.
  platform::File file;
  return file.Open(target.u16string(), platform::Access::Read) == platform::IOCode::None &&
         file.Kind() == platform::FileKind::Unsized;
#else
  return false;
#endif
}

#ifndef _WIN32
// The temporary files of this process, which an ending signal removes before the process ends
// as the signal would have it: the handler reads only these fixed slots.
struct Guarded {
  volatile sig_atomic_t Used = 0;
  volatile pid_t Owner = 0;  // a worker forked from the process that made it removes nothing
  std::array<char, PATH_MAX> Path{};
};
constexpr std::array kEndingSignals{SIGTERM, SIGINT, SIGHUP, SIGQUIT};
std::array<Guarded, 16> guarded;
std::array<struct sigaction, kEndingSignals.size()> before{};
bool installed = false;

void RemoveGuarded(int number) {
  const pid_t self = ::getpid();
  for (Guarded& slot : guarded) {
    if (slot.Used != 0 && slot.Owner == self) ::unlink(slot.Path.data());
  }
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (kEndingSignals[i] == number) ::sigaction(number, &before[i], nullptr);
  }
  ::raise(number);
}

// Installs the handler over the actions the process started with, unless it ignores the signal.
void InstallOnce() {
  if (installed) return;
  installed = true;
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    ::sigaction(kEndingSignals[i], nullptr, &before[i]);
    if (before[i].sa_handler != SIG_DFL || (before[i].sa_flags & SA_SIGINFO) != 0) continue;
    struct sigaction action {};
    action.sa_handler = RemoveGuarded;
    sigemptyset(&action.sa_mask);
    for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(kEndingSignals[i], &action, nullptr);
  }
}

int Guard(const fs::path& path) {
  const std::string name = path.string();
  if (name.size() >= PATH_MAX) return -1;
  InstallOnce();
  for (std::size_t i = 0; i < guarded.size(); ++i) {
    if (guarded[i].Used != 0) continue;
    std::memcpy(guarded[i].Path.data(), name.c_str(), name.size() + 1);
    guarded[i].Owner = ::getpid();
    guarded[i].Used = 1;
    return static_cast<int>(i);
  }
  return -1;
}

void Unguard(int slot) {
  if (slot >= 0) guarded[static_cast<std::size_t>(slot)].Used = 0;
}
#else
// Windows ends a process without a handler of ours: the destructor is the only cleaner.
int Guard(const fs::path&) { return -1; }
void Unguard(int) {}
#endif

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

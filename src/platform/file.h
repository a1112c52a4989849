// A file opened for record access: every call is one direct request to the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/io_code.h"

namespace zelk::platform {

// Names cross this seam as UTF-16 text; each platform converts them for its own calls. A name
// with a NUL character denotes no file: it is never cut short at the NUL. Nothing here throws
// but std::bad_alloc, while a name is being converted.

// True when the name denotes an existing file that is not a directory. Where the file system
// refuses to describe the name for a reason other than its absence, the listing of the name's
// folder decides.
bool IsExistingFile(std::u16string_view name);

// Which file a name denotes, as the file system tells files apart (device and inode; volume and
// file index): every name of one file, through a link or another path, gives the same identity.
struct FileIdentity {
  std::uint64_t Volume = 0;
  std::uint64_t Index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// None when the name denotes no file that can be asked, a missing one above all. A symbolic link
// is followed: the identity is that of the file a write through the name would change.
std::optional<FileIdentity> IdentityOf(std::u16string_view name);

// A new file holding `bytes`, in the system's folder for temporary files, that only this user may
// read or write; the value is its name. For a tool that runs bytes it made itself: the machine
// runs from a named file. The caller removes it.
Result<std::u16string> CreateTemporaryFile(std::string_view bytes);

// Removes the named file. Where an open file cannot be removed (Windows, without shared delete),
// this fails until it is closed.
IOCode RemoveFile(std::u16string_view name);

// Whether a whole read can return bytes that a truncation meeting it has zeroed: Linux sets the
// smaller size and then zeroes the rest of the cut's page, so a read that took the old size finds
// zeros that the file never held together with the bytes before them. A reader that must see only
// what stood whole asks the size after such a read. Windows orders a read against a change of the
// size, and the page's files change only between calls.
#if defined(_WIN32) || defined(__EMSCRIPTEN__)
inline constexpr bool kReadsCanMeetACut = false;
#else
inline constexpr bool kReadsCanMeetACut = true;
#endif

// What an open file is, for choosing how to fetch from it.
enum class FileKind {
  LocalRegular,  // a regular file that only this machine changes: its page cache is the file
  OtherRegular,  // a regular file that another machine may change (network or user-space file
                 // systems), or one whose file system is not known
  // A device, a pipe, ..., or a regular file of a pseudo file system (procfs, sysfs, ...): the
  // size the system gives says nothing of what a read gives.
  Unsized,
};

// How a file is opened: the interpreter's program file for reading and writing, as it always was;
// the tools' for reading alone, so that a file only readable runs too.
enum class Access {
  ReadWrite,
  // Opened without waiting for a writer (a FIFO) or a device's readiness; reads wait again as
  // usual once the file is open. Callers that need a regular file ask Kind() before reading.
  Read,
};

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : handle_(other.handle_), readEnd_(other.readEnd_) {
    other.handle_ = kNoHandle;
  }
  File& operator=(File&& other) = delete;
  // Never throws; a file still open here is closed and its close error is lost.
  ~File();

  // Opens an existing file, never creating or truncating it: for reading and writing unless
  // `access` says otherwise.
  IOCode Open(std::u16string_view name, Access access = Access::ReadWrite);
  bool IsOpen() const;

  // Byte position and size, both cut to 2^31 - 1: the machine's positions are 32-bit.
  Result<std::int64_t> Position();
  Result<std::int64_t> Size();
  // The value is the number of bytes read; fewer than asked only at the end of the file.
  Result<std::size_t> Read(std::uint8_t* buffer, std::size_t size);
  // A negative offset fails with NegativeSeek without asking the operating system.
  IOCode Seek(std::int64_t byteOffset);
  IOCode Close();

  // Reads at a byte offset, leaving the position alone; fewer bytes only at the end of the file.
  Result<std::size_t> ReadAt(std::int64_t byteOffset, std::uint8_t* buffer, std::size_t size);
  FileKind Kind();

  // The platform's handle, for the platform's own use (a mapping of this file).
  std::intptr_t NativeHandle() const { return handle_; }

 private:
  // The platform's own handle, opaque here; each implementation stores its kind in it.
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
  // Where the handle's own position stands after the last ReadAt, for a platform whose ReadAt
  // reads from it (Windows); -1 when not known: Read, Seek and Close forget it.
  std::int64_t readEnd_ = -1;
};

}  // namespace zelk::platform

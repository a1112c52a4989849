// A file opened for record access: every call is one direct request to the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::platform {

// True when the name denotes an existing file that is not a directory. A name with a NUL byte
// denotes no file: it is never cut short at the NUL.
bool IsExistingFile(std::string_view utf8Name);

struct SizeResult {
  std::int64_t Value = 0;
  int Error = 0;  // I/O code, 0 for success
};

struct CountResult {
  std::size_t Count = 0;
  int Error = 0;
};

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Never throws; a file still open here is closed and its close error is lost.
  ~File();

  // Opens an existing file for reading and writing, never creating or truncating it.
  int Open(std::string_view utf8Name);
  bool IsOpen() const { return handle_ >= 0; }

  SizeResult Position();
  SizeResult Size();
  CountResult Read(std::uint8_t* buffer, std::size_t size);
  // A negative offset fails with 131 without asking the operating system.
  int Seek(std::int64_t byteOffset);
  int Close();

 private:
  int handle_ = -1;
};

}  // namespace zelk::platform

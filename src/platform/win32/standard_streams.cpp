// Standard input and output through ReadFile, WriteFile and GetFileType on the standard handles;
// the C library's text mode switched off with _setmode.
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <limits>

#include "platform/win32/win32_api.h"

namespace zelk::platform {

using win32::LastError;

Result<std::size_t> ReadStandardInput(std::uint8_t* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD ask =
      static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
  if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, ask, &got, nullptr)) {
    // A pipe whose writing end has been closed is at its end of data.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return {0};
    return {0, LastError()};
  }
  return {got};
}

IOCode WriteStandardOutput(const std::uint8_t* bytes, std::size_t size) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  while (size > 0) {
    const DWORD ask =
        static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
    DWORD written = 0;
    if (!::WriteFile(out, bytes, ask, &written, nullptr)) return LastError();
    bytes += written;
    size -= written;
  }
  return IOCode::None;
}

Result<OutputKind> QueryStandardOutput() {
  switch (::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE))) {
    case FILE_TYPE_CHAR:
      return {OutputKind::CharacterDevice};
    case FILE_TYPE_DISK:
    case FILE_TYPE_PIPE:
      return {OutputKind::FileOrPipe};
    default:
      // A kind the system cannot tell, or no handle at all.
      return {OutputKind::FileOrPipe, IOCode::OutputNotOpen};
  }
}

void SetBinaryMode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

}  // namespace zelk::platform

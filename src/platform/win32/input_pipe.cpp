// The input pipe as a named pipe that takes one local writer.
#include "platform/input_pipe.h"

#include <atomic>
#include <string>

#include "platform/text.h"
#include "platform/win32/win32_api.h"

namespace zelk::platform {

Result<std::shared_ptr<InputPipe>> InputPipe::Create() {
  static std::atomic<unsigned> made{0};
  const std::string name = "\\\\.\\pipe\\zelk-dbg-" + std::to_string(::GetCurrentProcessId()) +
                           "-" + std::to_string(::GetTickCount64()) + "-" +
                           std::to_string(made.fetch_add(1));
  // The default security of a pipe lets only its creator (and the system) write to it.
  const HANDLE handle = ::CreateNamedPipeW(
      win32::WideName(NarrowToWide(name)).c_str(),
      PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 4096, 0,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, win32::LastError()};
  std::shared_ptr<InputPipe> pipe(new InputPipe());
  pipe->name_ = name;
  pipe->handle_ = reinterpret_cast<std::intptr_t>(handle);
  return {std::move(pipe)};
}

InputPipe::~InputPipe() {
  if (handle_ != -1) ::CloseHandle(win32::Handle(handle_));
}

// The pipe takes one writer, and its name goes with its handle.
void InputPipe::Discard() {}

Result<std::size_t> InputPipe::Read(std::uint8_t* buffer, std::size_t size) {
  const HANDLE handle = win32::Handle(handle_);
  if (!connected_) {
    if (!::ConnectNamedPipe(handle, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
      return {0, win32::LastError()};
    }
    connected_ = true;
  }
  DWORD got = 0;
  const DWORD ask = static_cast<DWORD>(size < 65536 ? size : 65536);
  if (!::ReadFile(handle, buffer, ask, &got, nullptr)) {
    // The writer has closed its end.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return {0};
    return {0, win32::LastError()};
  }
  return {got};
}

Result<std::unique_ptr<PipeWriter>> PipeWriter::Open(const std::string& pipeName) {
  const HANDLE pipe = ::CreateFileW(win32::WideName(NarrowToWide(pipeName)).c_str(), GENERIC_WRITE,
                                    0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return {nullptr, win32::LastError()};
  // Opened neither created nor truncated: what is no pipe is closed unwritten.
  if (::GetFileType(pipe) != FILE_TYPE_PIPE) {
    ::CloseHandle(pipe);
    return {nullptr, IOCode::None};
  }
  return {std::unique_ptr<PipeWriter>(new PipeWriter(reinterpret_cast<std::intptr_t>(pipe)))};
}

PipeWriter::~PipeWriter() { ::CloseHandle(win32::Handle(handle_)); }

IOCode PipeWriter::Write(const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    const DWORD ask = static_cast<DWORD>(size < 65536 ? size : 65536);
    if (!::WriteFile(win32::Handle(handle_), bytes, ask, &written, nullptr)) {
      return win32::LastError();
    }
    bytes += written;
    size -= written;
  }
  return IOCode::None;
}

}  // namespace zelk::platform

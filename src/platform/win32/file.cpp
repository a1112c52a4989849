// The program file through CreateFileW, ReadFile, SetFilePointerEx, GetFileSizeEx and
// CloseHandle; the existence test through GetFileAttributesW and FindFirstFileW.
#include "platform/file.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/win32/win32_api.h"

namespace zelk::platform {
namespace {

using win32::Handle;
using win32::LastError;
using win32::WideName;

// Positions and sizes are 32-bit quantities to the machine: larger files are cut off here.
constexpr std::int64_t kLargestSize = std::numeric_limits<std::int32_t>::max();

bool HasNul(std::u16string_view name) { return name.find(u'\0') != std::u16string_view::npos; }

// One request reads at most this much; the machine asks for 10 bytes at a time.
DWORD RequestSize(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
}

}  // namespace

bool IsExistingFile(std::u16string_view name) {
  if (HasNul(name)) return false;
  const std::wstring wide = WideName(name);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return false;
    default:
      break;
  }
  // Refused for another reason (a file locked against the query, a folder that may be listed
  // but not searched): the name's folder is searched for it instead.
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(wide.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<FileIdentity> IdentityOf(std::u16string_view name) {
  if (HasNul(name)) return std::nullopt;
  // No access asked, only the file's description; a folder opens only with backup semantics.
  const HANDLE file = ::CreateFileW(WideName(name).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(file, &info) != 0;
  ::CloseHandle(file);
  if (!known) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

Result<std::u16string> CreateTemporaryFile(std::string_view bytes) {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return {{}, LastError()};
  wchar_t name[MAX_PATH];
  // Creates the file under a name of its own choosing, so that no one else's is reused.
  if (::GetTempFileNameW(folder, L"zlk", 0, name) == 0) return {{}, LastError()};
  const HANDLE file = ::CreateFileW(name, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                    FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const IOCode code = LastError();
    ::DeleteFileW(name);
    return {{}, code};
  }
  IOCode code = IOCode::None;
  std::size_t done = 0;
  while (done < bytes.size() && code == IOCode::None) {
    DWORD wrote = 0;
    if (!::WriteFile(file, bytes.data() + done, RequestSize(bytes.size() - done), &wrote,
                     nullptr)) {
      code = LastError();
    }
    done += wrote;
  }
  if (!::CloseHandle(file) && code == IOCode::None) code = LastError();
  if (code != IOCode::None) {
    ::DeleteFileW(name);
    return {{}, code};
  }
  const std::wstring wide(name);
  return {std::u16string(wide.begin(), wide.end())};
}

IOCode RemoveFile(std::u16string_view name) {
  if (HasNul(name)) return IOCode::FileNotFound;
  if (!::DeleteFileW(WideName(name).c_str())) return LastError();
  return IOCode::None;
}

File::~File() {
  if (IsOpen()) ::CloseHandle(Handle(handle_));
}

bool File::IsOpen() const { return handle_ != kNoHandle; }

IOCode File::Open(std::u16string_view name, Access access) {
  if (HasNul(name)) return IOCode::FileNotFound;
  // Others may read and write the file meanwhile, but not delete or rename it. Opening waits for
  // nothing here: a pipe with no free instance fails at once.
  const DWORD wanted = access == Access::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const HANDLE file =
      ::CreateFileW(WideName(name).c_str(), wanted, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return IOCode::None;
}

Result<std::int64_t> File::Position() {
  LARGE_INTEGER at{};
  if (!::SetFilePointerEx(Handle(handle_), LARGE_INTEGER{}, &at, FILE_CURRENT)) {
    return {0, LastError()};
  }
  return {std::min<std::int64_t>(at.QuadPart, kLargestSize)};
}

Result<std::int64_t> File::Size() {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(Handle(handle_), &size)) return {0, LastError()};
  return {std::min<std::int64_t>(size.QuadPart, kLargestSize)};
}

Result<std::size_t> File::Read(std::uint8_t* buffer, std::size_t size) {
  readEnd_ = -1;
  DWORD got = 0;
  if (!::ReadFile(Handle(handle_), buffer, RequestSize(size), &got, nullptr)) {
    return {0, LastError()};
  }
  return {got};
}

IOCode File::Seek(std::int64_t byteOffset) {
  readEnd_ = -1;
  if (byteOffset < 0) return IOCode::NegativeSeek;
  LARGE_INTEGER to{};
  to.QuadPart = byteOffset;
  if (!::SetFilePointerEx(Handle(handle_), to, nullptr, FILE_BEGIN)) return LastError();
  return IOCode::None;
}

IOCode File::Close() {
  const HANDLE file = Handle(handle_);
  handle_ = kNoHandle;
  readEnd_ = -1;
  if (!::CloseHandle(file)) return LastError();
  return IOCode::None;
}

// From the handle's own position, moved only when the read does not start where the last one
// ended: a read with an offset of its own (OVERLAPPED) costs as much as the system's slowest
// request (under wine some 40 us against 0.7 for a seek and a read), where a plain read at the
// position costs what a read costs. What another process does to the file does not move this
// handle's position, so a fetch sees the file as a read at the offset would.
Result<std::size_t> File::ReadAt(std::int64_t byteOffset, std::uint8_t* buffer, std::size_t size) {
  if (byteOffset < 0) return {0, IOCode::NegativeSeek};
  const HANDLE file = Handle(handle_);
  if (byteOffset != readEnd_) {
    readEnd_ = -1;
    LARGE_INTEGER to{};
    to.QuadPart = byteOffset;
    if (!::SetFilePointerEx(file, to, nullptr, FILE_BEGIN)) return {0, LastError()};
  }
  DWORD got = 0;
  if (!::ReadFile(file, buffer, RequestSize(size), &got, nullptr)) {
    readEnd_ = -1;
    return {0, LastError()};
  }
  // At or past the end a read gives nothing, and leaves the position where it was.
  readEnd_ = byteOffset + got;
  return {got};
}

FileKind File::Kind() {
  const HANDLE file = Handle(handle_);
  if (::GetFileType(file) != FILE_TYPE_DISK) return FileKind::Unsized;
  // Only a file that another machine serves has a remote protocol; asking a local one fails.
  FILE_REMOTE_PROTOCOL_INFO remote{};
  if (::GetFileInformationByHandleEx(file, FileRemoteProtocolInfo, &remote, sizeof remote)) {
    return FileKind::OtherRegular;
  }
  return FileKind::LocalRegular;
}

}  // namespace zelk::platform

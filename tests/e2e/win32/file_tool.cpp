// Another Windows process at work on a program file, for the Windows build's end-to-end tests:
//   file_tool hold PATH       opens PATH sharing nothing, says "held", and keeps it until a line
//                             (or the end) arrives on standard input
//   file_tool cut PATH SIZE   sets the end of PATH at SIZE bytes, as a Windows program would
// The exit status is 0, or the system's error number of the step that failed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Hold(const char* path) {
  const HANDLE file = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  char line[16];
  std::fgets(line, sizeof line, stdin);
  ::CloseHandle(file);
  return 0;
}

int Cut(const char* path, long long size) {
  const HANDLE file = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  LARGE_INTEGER at{};
  at.QuadPart = size;
  int status = 0;
  if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
    status = static_cast<int>(::GetLastError());
  }
  ::CloseHandle(file);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return Hold(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "cut") == 0) return Cut(argv[2], std::atoll(argv[3]));
  std::fputs("usage: file_tool hold PATH | file_tool cut PATH SIZE\n", stderr);
  return 2;
}

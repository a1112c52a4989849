// The I/O codes: what every platform call and every program-file implementation reports.
#pragma once

#include <cstdint>

namespace zelk::platform {

// A failed operation's code. Below 100, and 131, the operating system's error numbers in Windows
// numbering; 100, 104 and 105 are the I/O layer's own. The codes named here are the ones the
// system produces itself or maps other platforms' errors onto; any other operating-system
// number passes through as its own value.
enum class IOCode : std::int32_t {
  None = 0,
  FileNotFound = 2,
  PathNotFound = 3,  // also a name too long for the program file
  TooManyOpenFiles = 4,
  AccessDenied = 5,
  ShortRecord = 100,  // a record read got fewer than 10 bytes
  InputNotOpen = 104,
  OutputNotOpen = 105,
  NegativeSeek = 131,
  // Where a platform's own number would read as another row of the message table, the Windows
  // number of the same condition stands in.
  DeviceError = 1117,
  NetworkDown = 10050,
  NetworkUnreachable = 10051,
  AlreadyConnected = 10056,
};

constexpr std::int32_t Number(IOCode code) { return static_cast<std::int32_t>(code); }

// The outcome of a platform call that gives a value: the value is meaningful only without a code.
template <class T>
struct Result {
  T Value{};
  IOCode Code = IOCode::None;
};

}  // namespace zelk::platform

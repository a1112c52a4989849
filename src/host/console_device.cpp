// The process's own standard streams as the console channel's device.
#include "host/console_device.h"

#include "platform/process.h"

namespace zelk::host {

// Forwards every call unchanged to the platform layer and keeps no state of its own, so buffering
// and error reporting stay with the channel. Availability is the negated closed-at-start test,
// which the channel asks before it reads or queries.
bool SystemConsoleDevice::InputAvailable() {
  return !platform::WasClosedAtStart(platform::StandardStream::Input);
}
bool SystemConsoleDevice::OutputAvailable() {
  return !platform::WasClosedAtStart(platform::StandardStream::Output);
}
platform::Result<std::size_t> SystemConsoleDevice::Read(std::uint8_t* buffer, std::size_t size) {
  return platform::ReadStandardInput(buffer, size);
}
platform::IOCode SystemConsoleDevice::Write(const std::uint8_t* bytes, std::size_t size) {
  return platform::WriteStandardOutput(bytes, size);
}
platform::Result<platform::OutputKind> SystemConsoleDevice::QueryOutput() {
  return platform::QueryStandardOutput();
}

}  // namespace zelk::host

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

namespace zelk::host {

void QueuedConsoleDevice::Provide(std::string_view bytes) {
  if (bytes.empty()) return;
  // A run of bytes is never empty: an empty one is an end.
  if (input_.empty() || input_.back().empty()) {
    input_.emplace_back(bytes);
  } else {
    input_.back().append(bytes);
  }
}

void QueuedConsoleDevice::EndInput() { input_.emplace_back(); }

std::string QueuedConsoleDevice::TakeOutput() {
  std::string taken;
  taken.swap(output_);
  return taken;
}

platform::Result<std::size_t> QueuedConsoleDevice::Read(std::uint8_t* buffer, std::size_t size) {
  if (input_.empty()) return {0};
  std::string& front = input_.front();
  const std::size_t n = front.copy(reinterpret_cast<char*>(buffer), size, frontRead_);
  frontRead_ += n;
  if (frontRead_ == front.size()) {
    // An end is taken by the read that finds it, which gives no bytes.
    input_.pop_front();
    frontRead_ = 0;
  }
  return {n};
}

platform::IOCode QueuedConsoleDevice::Write(const std::uint8_t* bytes, std::size_t size) {
  output_.append(reinterpret_cast<const char*>(bytes), size);
  return platform::IOCode::None;
}

}  // namespace zelk::host

// The devices behind the console channel: the process's own standard streams, one that the host
// fills (a page, an editor's debug adapter), or scripted ones in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/io_code.h"
#include "platform/standard_streams.h"

namespace zelk::host {

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;
  // False when the stream was closed when the process started.
  virtual bool InputAvailable() = 0;
  virtual bool OutputAvailable() = 0;
  virtual platform::Result<std::size_t> Read(std::uint8_t* buffer, std::size_t size) = 0;
  virtual platform::IOCode Write(const std::uint8_t* bytes, std::size_t size) = 0;
  virtual platform::Result<platform::OutputKind> QueryOutput() = 0;

  // A device whose Read waits until it has something to give. One that does not is asked
  // HasInput before every read: false means no data yet, which is neither the end of the data
  // nor an error, and the read is asked again once the host has handed over more.
  virtual bool WaitsForInput() const { return true; }
  virtual bool HasInput() { return true; }
};

// The process's own standard input and output.
class SystemConsoleDevice final : public ConsoleDevice {
 public:
  bool InputAvailable() override;
  bool OutputAvailable() override;
  platform::Result<std::size_t> Read(std::uint8_t* buffer, std::size_t size) override;
  platform::IOCode Write(const std::uint8_t* bytes, std::size_t size) override;
  platform::Result<platform::OutputKind> QueryOutput() override;
};

// A console that the host fills and drains: input as it comes, output collected for the host to
// show. The input's end is a terminal's: one read gives no bytes, and input handed over after it
// is read as before. Its output is a character device's by default, so that every write shows at
// once.
class QueuedConsoleDevice final : public ConsoleDevice {
 public:
  explicit QueuedConsoleDevice(
      platform::OutputKind outputKind = platform::OutputKind::CharacterDevice)
      : outputKind_(outputKind) {}

  void Provide(std::string_view bytes);
  void EndInput();
  // What the console wrote since the last call.
  std::string TakeOutput();

  bool InputAvailable() override { return true; }
  bool OutputAvailable() override { return true; }
  platform::Result<std::size_t> Read(std::uint8_t* buffer, std::size_t size) override;
  platform::IOCode Write(const std::uint8_t* bytes, std::size_t size) override;
  platform::Result<platform::OutputKind> QueryOutput() override { return {outputKind_}; }
  bool WaitsForInput() const override { return false; }
  bool HasInput() override { return !input_.empty(); }

 private:
  // Runs of bytes; an empty one is an end of the input.
  std::deque<std::string> input_;
  std::size_t frontRead_ = 0;  // of input_.front()
  std::string output_;
  platform::OutputKind outputKind_;
};

}  // namespace zelk::host

// The devices behind the console channel: the process's own standard streams, or scripted ones
// in tests.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace zelk::host

// The console channel: standard input by lines and standard output through one 128-byte buffer,
// shared by the front end and the running program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/console_device.h"
#include "machine/console_port.h"

namespace zelk::host {

inline constexpr std::size_t ConsoleBufferSize = 128;

class ConsoleChannel final : public machine::ConsolePort {
 public:
  explicit ConsoleChannel(ConsoleDevice& device) : device_(device) {}

  // The line up to LF or CR LF, without it; a lone CR is dropped and byte 26 ends the data.
  std::string ReadConsoleLine() override;
  void WriteConsoleText(std::string_view text) override;
  void WriteConsoleLine(std::string_view text) override;

  // Passes what is in the output buffer to the device now: when the process ends, and where a
  // tool's own prompt must show. A refused write leaves its pending I/O result like every other.
  void Flush();

 private:
  // Makes sure the input buffer holds a byte; false once the data has ended for this read.
  bool FillInput(bool& ended);
  bool OpenOutput();
  // Both return false when the device refused a write; the pending I/O result then says why.
  bool Put(std::string_view bytes);
  bool FlushOutput();

  ConsoleDevice& device_;

  std::array<std::uint8_t, ConsoleBufferSize> input_{};
  std::size_t inputPos_ = 0;
  std::size_t inputLength_ = 0;

  std::array<std::uint8_t, ConsoleBufferSize> output_{};
  std::size_t outputLength_ = 0;
  bool outputOpen_ = false;
  bool outputIsCharacterDevice_ = false;
};

}  // namespace zelk::host

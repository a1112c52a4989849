// The console channel: standard input by lines and standard output through one 128-byte buffer,
// shared by the front end and the running program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/console_device.h"
#include "machine/console_port.h"

namespace zelk::host {

inline constexpr std::size_t ConsoleBufferSize = 128;

class ConsoleChannel final : public machine::ConsolePort {
 public:
  explicit ConsoleChannel(ConsoleDevice& device) : device_(device) {}

  // The line up to LF or CR LF, without it; a lone CR is dropped and byte 26 ends the data. From
  // a device that may have no data yet, a line that has not come whole is kept, read so far,
  // until the rest comes.
  std::optional<std::string_view> ReadConsoleLine() override;
  bool ConsoleLineReady() override;
  void WriteConsoleText(std::string_view text) override;
  void WriteConsoleLine(std::string_view text) override;
  void WriteConsoleCells(const std::uint32_t* cells, std::size_t count, bool lineEnd) override;

  // Passes what is in the output buffer to the device now: when the process ends, and where a
  // tool's own prompt must show. A refused write leaves its pending I/O result like every other.
  void Flush();

 private:
  enum class Fill : std::uint8_t { Filled, Ended, NotYet };
  // Where the line under way stands: its text, then the rest of the line through its LF, then
  // whole until it is taken; the next read starts anew.
  enum class LinePhase : std::uint8_t { Text, Skip, Whole, Taken };

  // Makes sure the input buffer holds a byte; Ended once the data has ended for this read.
  Fill FillInput();
  // Reads on as far as the device has data; true once the line is whole.
  bool AdvanceLine();
  void ScanLine();

  bool OpenOutput();
  // All return false when the device refused a write; the pending I/O result then says why.
  bool Put(std::string_view bytes);
  // The cells' text, then with `lineEnd` CR LF.
  bool PutCells(const std::uint32_t* cells, std::size_t count, bool lineEnd);
  bool FlushOutput();
  // The cells' text from where the common road left it, kept out of that road.
#if defined(__GNUC__)
  [[gnu::noinline]]
#endif
  void
  WriteRestOfCells(const std::uint32_t* cells, std::size_t count, bool lineEnd);
  // What a write does once its bytes are in the buffer.
  void Finish(bool written);

  ConsoleDevice& device_;

  // Reads fill the first ConsoleBufferSize bytes; the rest lets a scan load whole blocks.
  std::array<std::uint8_t, ConsoleBufferSize + 15> input_{};
  std::size_t inputPos_ = 0;
  std::size_t inputLength_ = 0;

  std::string line_;  // the text of the line under way; its room is kept from line to line
  LinePhase phase_ = LinePhase::Taken;
  bool ended_ = false;  // the data has ended for the line under way

  std::array<std::uint8_t, ConsoleBufferSize> output_{};
  std::size_t outputLength_ = 0;
  bool outputOpen_ = false;
  bool outputIsCharacterDevice_ = false;
};

}  // namespace zelk::host

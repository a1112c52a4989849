// One console for the program and the debugger: the interpreter's console channel carries both,
// so that whatever is typed goes to whoever reads next, and nothing is read ahead and lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/console_channel.h"
#include "host/console_device.h"
#include "machine/console_port.h"

namespace zelk::debugger {

// Passes everything to the device beneath and notes a read that found the end of the data, which
// the channel's lines do not tell from an empty line.
class EndNoticingDevice final : public host::ConsoleDevice {
 public:
  explicit EndNoticingDevice(host::ConsoleDevice& device) : device_(device) {}

  bool InputAvailable() override { return device_.InputAvailable(); }
  bool OutputAvailable() override { return device_.OutputAvailable(); }
  platform::Result<std::size_t> Read(std::uint8_t* buffer, std::size_t size) override;
  platform::IOCode Write(const std::uint8_t* bytes, std::size_t size) override {
    return device_.Write(bytes, size);
  }
  platform::Result<platform::OutputKind> QueryOutput() override { return device_.QueryOutput(); }

  bool SawEnd() const { return sawEnd_; }
  void ForgetEnd() { sawEnd_ = false; }

 private:
  host::ConsoleDevice& device_;
  bool sawEnd_ = false;
};

// The debugger's own console failed: the session cannot go on. Not a failure of the program.
struct DialogueLost {
  std::string What;  // "CLASS -> MESSAGE"
};

// The program's console port, passed straight through to the channel, and the debugger's side of
// the same channel. Debugger messages start on a line of their own.
class SharedConsole final : public machine::ConsolePort {
 public:
  SharedConsole(host::ConsoleChannel& channel, EndNoticingDevice& device)
      : channel_(channel), device_(device) {}

  std::optional<std::string_view> ReadConsoleLine() override;
  void WriteConsoleText(std::string_view text) override;
  void WriteConsoleLine(std::string_view text) override;

  // Writes the debugger's text (whole lines). Raises DialogueLost.
  void Say(std::string_view text);
  // Writes the prompt, sends out what is buffered and reads a command line; none at the end of
  // the input. Raises DialogueLost.
  std::optional<std::string> ReadCommand(std::string_view prompt);
  // Sends out what is buffered. Raises DialogueLost.
  void Flush();

 private:
  void Check();

  host::ConsoleChannel& channel_;
  EndNoticingDevice& device_;
  // False after text without a line end that nobody has typed a line after.
  bool atLineStart_ = true;
};

}  // namespace zelk::debugger

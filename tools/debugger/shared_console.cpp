// One console for the program and the debugger.
#include "debugger/shared_console.h"

#include "failures/failures.h"
#include "platform/text.h"

namespace zelk::debugger {

// Success with zero bytes is taken as the end of the data. A failed read, or one that brings
// bytes, leaves the mark as it was, so it stays set until ForgetEnd.
platform::Result<std::size_t> EndNoticingDevice::Read(std::uint8_t* buffer, std::size_t size) {
  const platform::Result<std::size_t> got = device_.Read(buffer, size);
  if (got.Code == platform::IOCode::None && got.Value == 0) sawEnd_ = true;
  return got;
}

std::optional<std::string_view> SharedConsole::ReadConsoleLine() {
  // What is typed ends in the line end the terminal echoes.
  atLineStart_ = true;
  return channel_.ReadConsoleLine();
}

void SharedConsole::WriteConsoleText(std::string_view text) {
  // Empty text does not move the cursor, so the flag keeps its value: after "abc" and then "", Say
  // still begins a new line.
  if (!text.empty()) atLineStart_ = text.back() == '\n';
  channel_.WriteConsoleText(text);
}

void SharedConsole::WriteConsoleLine(std::string_view text) {
  atLineStart_ = true;
  channel_.WriteConsoleLine(text);
}

void SharedConsole::Check() {
  try {
    failures::CheckIO();
  } catch (const failures::Exception& failure) {
    throw DialogueLost{std::string(failure.ClassName()) + " -> " +
                       platform::WideToNarrow(failure.Message())};
  }
}

void SharedConsole::Say(std::string_view text) {
  if (!atLineStart_) channel_.WriteConsoleText("\n");
  Check();
  channel_.WriteConsoleText(text);
  Check();
  atLineStart_ = text.empty() || text.back() == '\n';
}

void SharedConsole::Flush() {
  // The channel's end-of-process flush, which sends out the buffer as it stands.
  channel_.Flush();
  Check();
}

std::optional<std::string> SharedConsole::ReadCommand(std::string_view prompt) {
  Say(prompt);
  Flush();
  // Cleared right before the read, so an end met by the program's own earlier read is not taken
  // for the end of this one.
  device_.ForgetEnd();
  std::string line(channel_.ReadConsoleLine().value_or(std::string_view()));
  Check();
  atLineStart_ = true;
  // Enter alone gives an empty line too, so both tests are needed. A last "quit" without a line
  // end is still returned as a command.
  if (line.empty() && device_.SawEnd()) {
    atLineStart_ = false;
    return std::nullopt;
  }
  return line;
}

}  // namespace zelk::debugger

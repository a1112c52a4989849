// The machine's one road to the console; the host's console channel implements it.
#pragma once

#include <string>
#include <string_view>

namespace zelk::machine {

// None of these raises: a device error becomes the pending I/O result, and the caller runs
// CheckIO at once.
class ConsolePort {
 public:
  virtual ~ConsolePort() = default;
  virtual std::string ReadConsoleLine() = 0;
  virtual void WriteConsoleText(std::string_view text) = 0;
  virtual void WriteConsoleLine(std::string_view text) = 0;
};

}  // namespace zelk::machine

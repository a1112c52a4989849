// The machine's one road to the console; the host's console channel implements it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::machine {

// None of these raises, but for the shared out-of-memory failure: a device error becomes the
// pending I/O result, and the caller runs CheckIO at once.
class ConsolePort {
 public:
  virtual ~ConsolePort() = default;

  // The next line, without its line end, as a view that stays valid until the next call on the
  // port. None while no whole line has come from a device that can say so (a host that hands
  // its input over piecewise): nothing is consumed then, and the same read is asked again once
  // more input is there. A read that ends with a failure gives what it had.
  virtual std::optional<std::string_view> ReadConsoleLine() = 0;
  // True when ReadConsoleLine now gives a line, waiting inside it if its device waits; false
  // when it would give none. Asks the device nothing that a wait would ask.
  virtual bool ConsoleLineReady() { return true; }

  virtual void WriteConsoleText(std::string_view text) = 0;
  virtual void WriteConsoleLine(std::string_view text) = 0;
  // The text of the cells from `cells` up to the first 0 or `count` cells, each its low 16 bits
  // as a character; with `lineEnd` then a line end. A port that keeps its own buffer writes the
  // characters straight into it.
  virtual void WriteConsoleCells(const std::uint32_t* cells, std::size_t count, bool lineEnd);
};

// The bytes of one cell's character as the console text holds them, appended to `text`.
void AppendCellCharacter(std::string& text, std::uint32_t cell);

}  // namespace zelk::machine

// Line editing, history and Tab completion at the prompt, when the prompt is a terminal's and the
// build has libedit. The program's own reads never come here: they stay plain reads of the
// console channel.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "debugger/shared_console.h"

namespace zelk::debugger {

class LineEditor final : public LineReader {
 public:
  // None when standard input or output is no terminal, or a terminal in raw mode, or the build
  // has no line editing. The
  // history is read from `historyFile` (none: not kept) and written back at the end.
  static std::unique_ptr<LineEditor> ForTerminal(std::string historyFile);
  ~LineEditor() override;
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // Tab completes the first word from `commands`, the others from `names`.
  void Complete(std::vector<std::string> commands, std::vector<std::string> names);

  std::optional<std::string> ReadLine(std::string_view prompt) override;

 private:
  explicit LineEditor(std::string historyFile);

  int historyFd_ = -1;  // the history file, checked; -1: none kept
};

// ~/.zelk_history; empty without a home.
std::string DefaultHistoryFile();

}  // namespace zelk::debugger

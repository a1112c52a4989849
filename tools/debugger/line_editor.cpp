// The prompt's line editor, over libedit's readline interface.
#include "debugger/line_editor.h"

#include <cstdlib>

#if ZELK_LINE_EDITING
#include <editline/readline.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#endif

namespace zelk::debugger {
namespace {

#if ZELK_LINE_EDITING
// How many lines the history file keeps.
constexpr int kHistoryLines = 1000;

// readline's completion takes plain functions: the words live here while an editor does.
std::vector<std::string> commandWords;
std::vector<std::string> nameWords;
const std::vector<std::string>* candidates = nullptr;

char* NextMatch(const char* text, int state) {
  static std::size_t next = 0;
  if (state == 0) next = 0;
  const std::size_t length = std::strlen(text);
  while (candidates != nullptr && next < candidates->size()) {
    const std::string& word = (*candidates)[next++];
    if (word.compare(0, length, text) == 0) return strdup(word.c_str());
  }
  return nullptr;
}

char** CompleteWord(const char* text, int start, int) {
  // The first word of the line is a command; the rest are labels, cells and info's words.
  bool first = true;
  for (int i = 0; i < start; ++i) {
    if (rl_line_buffer[i] != ' ' && rl_line_buffer[i] != '\t') first = false;
  }
  candidates = first ? &commandWords : &nameWords;
  rl_attempted_completion_over = 1;  // no file names
  return rl_completion_matches(text, NextMatch);
}
#endif

}  // namespace

std::string DefaultHistoryFile() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  return std::string(home) + "/.zelk_history";
}

#if ZELK_LINE_EDITING

std::unique_ptr<LineEditor> LineEditor::ForTerminal(std::string historyFile) {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) return nullptr;
  // A terminal that neither echoes nor edits lines itself (raw mode) is driven by a program,
  // which gets plain reads, byte for byte as before.
  termios mode{};
  if (tcgetattr(STDIN_FILENO, &mode) != 0 || (mode.c_lflag & ICANON) == 0 ||
      (mode.c_lflag & ECHO) == 0) {
    return nullptr;
  }
  return std::unique_ptr<LineEditor>(new LineEditor(std::move(historyFile)));
}

LineEditor::LineEditor(std::string historyFile) : historyFile_(std::move(historyFile)) {
  rl_readline_name = "zelk-dbg";
  rl_attempted_completion_function = CompleteWord;
  // Ctrl+C stays the debugger's (it stops a running program); at the prompt it must not end the
  // line editor's read as if the input had ended.
  rl_catch_signals = 0;
  using_history();
  stifle_history(kHistoryLines);
  if (!historyFile_.empty()) read_history(historyFile_.c_str());
}

LineEditor::~LineEditor() {
  if (historyFile_.empty()) return;
  // The history holds what was typed: created for its owner alone. An existing file keeps the
  // mode it has.
  const int fd = open(historyFile_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  close(fd);
  write_history(historyFile_.c_str());
  history_truncate_file(historyFile_.c_str(), kHistoryLines);
}

void LineEditor::Complete(std::vector<std::string> commands, std::vector<std::string> names) {
  commandWords = std::move(commands);
  nameWords = std::move(names);
}

std::optional<std::string> LineEditor::ReadLine(std::string_view prompt) {
  char* typed = readline(std::string(prompt).c_str());
  if (typed == nullptr) return std::nullopt;
  std::string line(typed);
  std::free(typed);
  if (!line.empty()) add_history(line.c_str());
  return line;
}

#else

std::unique_ptr<LineEditor> LineEditor::ForTerminal(std::string) { return nullptr; }
LineEditor::LineEditor(std::string historyFile) : historyFile_(std::move(historyFile)) {}
LineEditor::~LineEditor() = default;
void LineEditor::Complete(std::vector<std::string>, std::vector<std::string>) {}
std::optional<std::string> LineEditor::ReadLine(std::string_view) { return std::nullopt; }

#endif

}  // namespace zelk::debugger

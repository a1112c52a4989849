// The prompt's line editor, over libedit's readline interface.
#include "debugger/line_editor.h"

#include <cstdlib>

#if ZELK_LINE_EDITING
#include <editline/readline.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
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

namespace {

// The history file opened for reading and writing, created for its owner alone; -1 when there is
// none to keep. It is never one reached through another user's symbolic link, nor one that
// another user owns or that others may read or write: what was typed is no one else's to read
// or plant, so such a file is left as it is, and said so.
int OpenHistory(const std::string& path) {
  struct stat status {};
  const bool ownLink =
      lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) && status.st_uid == geteuid();
  const int fd =
      open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (ownLink ? 0 : O_NOFOLLOW), 0600);
  const int openError = errno;
  std::string refused;
  // Every refusal is said: the kernel may answer a file that is not ours with EACCES as well as
  // ELOOP, and a history that is silently not kept looks like one that is.
  if (fd < 0) {
    refused = openError == ELOOP
                  ? std::string("it is another user's symbolic link")
                  : "it cannot be opened (" + std::string(std::strerror(openError)) + ")";
  } else if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    refused = "it is no regular file";
  } else if (status.st_uid != geteuid()) {
    refused = "another user owns it";
  } else if ((status.st_mode & 077) != 0) {
    refused = "others may read or write it";
  }
  if (refused.empty()) return fd;
  if (fd >= 0) close(fd);
  std::fprintf(stderr, "zelk-dbg: the history is not kept in '%s': %s\n", path.c_str(),
               refused.c_str());
  return -1;
}

// libedit opens the history by name: the descriptor's own name is the file that was checked.
std::string NameOf(int fd) { return "/dev/fd/" + std::to_string(fd); }

}  // namespace

LineEditor::LineEditor(std::string historyFile) {
  if (!historyFile.empty()) historyFd_ = OpenHistory(historyFile);
  rl_readline_name = "zelk-dbg";
  rl_attempted_completion_function = CompleteWord;
  // Ctrl+C stays the debugger's (it stops a running program); at the prompt it must not end the
  // line editor's read as if the input had ended.
  rl_catch_signals = 0;
  using_history();
  stifle_history(kHistoryLines);
  if (historyFd_ >= 0) read_history(NameOf(historyFd_).c_str());
}

LineEditor::~LineEditor() {
  if (historyFd_ < 0) return;
  write_history(NameOf(historyFd_).c_str());
  history_truncate_file(NameOf(historyFd_).c_str(), kHistoryLines);
  close(historyFd_);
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
LineEditor::LineEditor(std::string) {}
LineEditor::~LineEditor() = default;
void LineEditor::Complete(std::vector<std::string>, std::vector<std::string>) {}
std::optional<std::string> LineEditor::ReadLine(std::string_view) { return std::nullopt; }

#endif

}  // namespace zelk::debugger

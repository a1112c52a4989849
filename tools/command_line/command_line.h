// What the tools' command lines have in common: the texts of a failure and of a usage error, and
// a walk over the arguments that answers -h, --help and --version and ends the options at '--'.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::command_line {

// A tool that reported an error ("NAME: error: ..."), and a command line that it cannot use, as
// for every ZELK tool.
inline constexpr int kErrorStatus = 1;
inline constexpr int kUsageStatus = 2;

// Writes the text to the stream and flushes it, so that it is out before anything that follows.
void Say(std::FILE* stream, std::string_view text);

// Says the text on the C library's standard error.
void SayError(std::string_view text);

// An option that takes a value, as WithValue found it.
struct OptionValue {
  bool Given = false;
  std::optional<std::string_view> Value;  // none when the option stands last, with nothing after it
  explicit operator bool() const { return Given; }
};

// An option that Arguments took, and the usage error's status when it was wrong.
struct OptionTaken {
  bool Given = false;
  std::optional<int> Wrong;
  explicit operator bool() const { return Given; }
};

// One tool: its name and texts, and how its messages reach standard error.
struct Tool {
  std::string_view Name;   // as it starts every message: "zelk-asm"
  std::string_view Usage;  // the usage lines, each with its '\n'
  std::string_view Help;   // the whole of --help
  void (*WriteError)(std::string_view) = SayError;

  // Takes `arg` as the one PROGRAM, not empty. A tool that runs the program says what standard
  // input is to it, `inputIs` ("the console's"), and PROGRAM must be a file, not '-'; without
  // `inputIs`, '-' names standard input. Returns a usage error's status, or none.
  std::optional<int> TakeProgram(std::string_view arg, std::optional<std::string>& program,
                                 std::optional<std::string_view> inputIs = std::nullopt) const;

  // Takes into `file` the FILE that `option` writes, as `given` holds it: a usage error's status
  // when the option came before or names nothing ("OPTION needs the FILE to write" and `hint`).
  std::optional<int> TakeOutputName(const OptionValue& given, std::string_view option,
                                    std::optional<std::string>& file,
                                    std::string_view hint = {}) const;

  // "NAME: error: MESSAGE"; returns kErrorStatus.
  int Fail(std::string_view message) const;
  // The problem, the usage and where to read more; returns kUsageStatus.
  int UsageError(std::string_view problem) const;
  // Fail's report that memory ran out, said without building a text, which could need the memory
  // that ran out.
  int OutOfMemory() const;
};

// Walks the arguments after the program's name. Before '--' an argument that starts with '-' and
// is more than that ('-' alone names a standard stream) is an option; -h, --help and --version
// are answered here, in their turn among the others, and '--' itself is not shown.
class Arguments {
 public:
  Arguments(const Tool& tool, int argc, char** argv);

  // Moves to the next argument for the tool to take. False at the end, and when the argument
  // asked for the help or the version: that has been said on standard output and Answered()
  // holds the status.
  bool Next();
  std::string_view Current() const;
  bool IsOption() const;

  // When the current argument is the option `name` with its value: "-oVALUE" for a one-letter
  // name, "--name=VALUE" for a long one, or the name alone and the value as the next argument,
  // whatever that looks like (it is taken, and Next moves past it).
  OptionValue WithValue(std::string_view name);

  // When the current argument is the option `name`: takes the FILE it writes into `file`, as
  // Tool::TakeOutputName does.
  OptionTaken TakeOutput(std::string_view name, std::optional<std::string>& file,
                         std::string_view hint = {});
  // The same for whichever of `reports` (each with its Option and its File) the argument is.
  template <class Reports>
  OptionTaken TakeReport(Reports& reports, std::string_view hint = {}) {
    for (auto& report : reports) {
      if (OptionTaken taken = TakeOutput(report.Option, report.File, hint)) return taken;
    }
    return {};
  }

  // The status to end the process with when the command line was answered here.
  std::optional<int> Answered() const { return answered_; }

 private:
  Tool tool_;
  int argc_;
  char** argv_;
  int index_ = 0;
  bool optionsEnded_ = false;
  std::optional<int> answered_;
};

}  // namespace zelk::command_line

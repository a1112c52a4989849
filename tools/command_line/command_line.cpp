// The tools' shared command-line texts and the walk over the arguments.
#include "command_line/command_line.h"

#include <string>

#include "command_line/version.h"

namespace zelk::command_line {

// Reports the tools' errors and walks their arguments, answering help and version itself and
// handing back the rest. The walk runs by calling Next() until it is false; in between,
// WithValue() and TakeOutput() test the current argument, sharing index_ with Next(). Tool's Take
// functions print the usage error themselves and return its status, so an empty optional means
// carry on. Answered() then tells a served --help from a plain end.
void Say(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void SayError(std::string_view text) { Say(stderr, text); }

int Tool::Fail(std::string_view message) const {
  WriteError(std::string(Name) + ": error: " + std::string(message) + "\n");
  return kErrorStatus;
}

int Tool::UsageError(std::string_view problem) const {
  WriteError(std::string(Name) + ": " + std::string(problem) + "\n" + std::string(Usage) + "Try '" +
             std::string(Name) + " --help' for more.\n");
  return kUsageStatus;
}

std::optional<int> Tool::TakeOutputName(const OptionValue& given, std::string_view option,
                                        std::optional<std::string>& file,
                                        std::string_view hint) const {
  const std::string name(option);
  if (file) return UsageError(name + " given twice: one FILE only");
  // An option standing last has no value, while "--name=" has an empty one; both are refused here.
  if (!given.Value || given.Value->empty()) {
    return UsageError(name + " needs the FILE to write" + std::string(hint));
  }
  file = std::string(*given.Value);
  return std::nullopt;
}

std::optional<int> Tool::TakeProgram(std::string_view arg, std::optional<std::string>& program,
                                     std::optional<std::string_view> inputIs) const {
  if (program) return UsageError("one PROGRAM only: '" + std::string(arg) + "' is one too many");
  if (arg.empty()) return UsageError("the PROGRAM name is empty");
  if (arg == "-" && inputIs) {
    return UsageError("PROGRAM must be a file: standard input is " + std::string(*inputIs));
  }
  program = std::string(arg);
  return std::nullopt;
}

int Tool::OutOfMemory() const {
  WriteError(Name);
  WriteError(": error: out of memory\n");
  return kErrorStatus;
}

Arguments::Arguments(const Tool& tool, int argc, char** argv)
    : tool_(tool), argc_(argc), argv_(argv) {}

bool Arguments::Next() {
  // Testing answered_ first keeps index_ still once help or version was said; the increment before
  // use skips argv[0].
  while (!answered_ && ++index_ < argc_) {
    const std::string_view arg = Current();
    // Only the first "--" is swallowed; a second one is returned as an ordinary argument.
    if (!optionsEnded_ && arg == "--") {
      optionsEnded_ = true;
    } else if (IsOption() && (arg == "-h" || arg == "--help")) {
      Say(stdout, tool_.Help);
      answered_ = 0;
    } else if (IsOption() && arg == "--version") {
      Say(stdout, std::string(tool_.Name) + " " ZELK_VERSION "\n");
      answered_ = 0;
    } else {
      return true;
    }
  }
  return false;
}

std::string_view Arguments::Current() const { return argv_[index_]; }

bool Arguments::IsOption() const {
  const std::string_view arg = Current();
  return !optionsEnded_ && arg.size() > 1 && arg[0] == '-';
}

// A mismatch leaves index_ alone, so names can be tried in turn; a match may step onto the value,
// which Current() then returns.
OptionValue Arguments::WithValue(std::string_view name) {
  const std::string_view arg = Current();
  if (!IsOption() || !arg.starts_with(name)) return {};
  std::string_view rest = arg.substr(name.size());
  if (rest.empty()) {
    if (index_ + 1 == argc_) return {.Given = true, .Value = std::nullopt};
    // Stepping index_ here keeps Next() from reading the value as an option: in "-o --help",
    // "--help" is the FILE.
    return {.Given = true, .Value = argv_[++index_]};
  }
  // A long name's value follows an '='; "--listing" names no "--listingX".
  if (name.size() > 2) {
    // With "--listing", "--listing=a" leaves "=a" and gives "a"; with "-o", "-oa" skips this and
    // gives "a" directly.
    if (rest[0] != '=') return {};
    rest.remove_prefix(1);
  }
  return {.Given = true, .Value = rest};
}

OptionTaken Arguments::TakeOutput(std::string_view name, std::optional<std::string>& file,
                                  std::string_view hint) {
  const OptionValue given = WithValue(name);
  if (!given) return {};
  return {.Given = true, .Wrong = tool_.TakeOutputName(given, name, file, hint)};
}

}  // namespace zelk::command_line

// zelk-asm SOURCE -o PROGRAM [--listing FILE] [--map FILE]: assembles a source file into a program
// file.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/assemble.h"
#include "assembler/source_files.h"
#include "command_line/command_line.h"
#include "line_map/from_assembly.h"
#include "line_map/line_map.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/standard_streams.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

using namespace zelk;
using command_line::Say;

constexpr std::string_view kUsage =
    "usage: zelk-asm [-w | -Werror] SOURCE -o PROGRAM [--listing FILE] [--map FILE]\n"
    "       zelk-asm [-w | -Werror] SOURCE --listing FILE\n";

constexpr std::string_view kHelp =
    "usage: zelk-asm [-w | -Werror] SOURCE -o PROGRAM [--listing FILE] [--map FILE]\n"
    "       zelk-asm [-w | -Werror] SOURCE --listing FILE\n"
    "\n"
    "Assembles the ZELK assembly text SOURCE into the program file PROGRAM. Every error and\n"
    "warning goes to standard error as 'FILE:LINE:COLUMN: error: message', with the line and a\n"
    "caret under the column; after an error nothing is written. SOURCE '-' is standard input;\n"
    "PROGRAM or FILE '-' is standard output.\n"
    "\n"
    "Options:\n"
    "  -o PROGRAM        write the program file to PROGRAM\n"
    "  --listing FILE    write a listing to FILE: each line read, beside the indexes and\n"
    "                    bytes of the records it made\n"
    "  --map FILE        with -o, write the program's line map to FILE: for each record the\n"
    "                    file, line, column and text that made it, and the program's size\n"
    "                    and hash (JSON; zelk-run reads PROGRAM.map to name a failure's line)\n"
    "  -w                say no warnings\n"
    "  -Werror           make every warning an error\n"
    "  -h, --help        show this help and exit\n"
    "  --version         show the version and exit\n"
    "  --                take the next argument as SOURCE, even if it starts with '-'\n"
    "\n"
    "Exit status:\n"
    "  0      the program (and the listing and the map) were written\n"
    "  1      the source has errors, or a file could not be read or written\n"
    "  2      the command line was wrong\n";

constexpr command_line::Tool kTool{.Name = "zelk-asm", .Usage = kUsage, .Help = kHelp};

constexpr const char* kStandardInputName = "<stdin>";

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

assembler::FileText ReadStandardInput() {
  assembler::FileText result;
  platform::SetBinaryMode(stdin);
  int readErrno = 0;
  if (!assembler::ReadToEnd(stdin, result.Text, readErrno)) {
    result.Reason = std::string("cannot read standard input: ") + std::strerror(readErrno);
  } else if (result.Text.size() > assembler::LargestSource) {
    result.Reason = "standard input is too large: a source holds at most " +
                    std::to_string(assembler::LargestSource) + " bytes";
  } else {
    result.Ok = true;
  }
  return result;
}

// Writes a whole output into an open file; false with errno telling why.
using Writer = std::function<bool(std::FILE*)>;

// The file that an open of `target` would write: a symbolic link is followed to the end, so that
// the output replaces the file it points to (or creates it), never the link. None for a loop.
std::optional<fs::path> FinalTarget(const fs::path& target) {
  fs::path path = target;
  for (int hops = 0; hops <= 40; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
    const fs::path next = fs::read_symlink(path, error);
    if (error) return path;  // let the write report what is wrong
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::nullopt;
}

// Writes to `file` and then closes or flushes it (`finish`, true when it worked); false with the
// reason of whichever failed first.
template <class Finish>
bool WriteAndFinish(std::FILE* file, const Writer& write, Finish&& finish, std::string& reason) {
  const bool written = write(file);
  const int writeErrno = errno;
  const bool finished = finish(file);
  if (written && finished) return true;
  reason = std::strerror(written ? errno : writeErrno);
  return false;
}

bool Close(std::FILE* file) { return std::fclose(file) == 0; }

// Straight into a device or a pipe, which must stay what it is.
bool WriteThrough(const fs::path& target, const Writer& write, std::string& reason) {
  std::FILE* file = std::fopen(target.string().c_str(), "wb");
  if (file == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  return WriteAndFinish(file, write, Close, reason);
}

// One output of the command. A regular file (or none yet) is written beside the target and
// renamed over it only once every output is written, so that a command that fails part way
// replaces nothing; a device node or a pipe is written through at that point, since a rename
// would put a regular file in its place; '-' is standard output.
class Output {
 public:
  Output(std::string name, Writer write) : name_(std::move(name)), write_(std::move(write)) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    std::error_code error;
    if (!temp_.empty()) fs::remove(temp_, error);
  }

  const std::string& Name() const { return name_; }
  // Whether Commit renames a temporary file (after Prepare).
  bool Renames() const { return name_ != "-" && !through_; }

  // Writes a regular file's bytes into a temporary file beside it.
  bool Prepare(std::string& reason) {
    if (name_ == "-") return true;
    const std::optional<fs::path> path = FinalTarget(name_);
    if (!path) {
      reason = std::strerror(ELOOP);
      return false;
    }
    target_ = *path;
    std::error_code error;
    const fs::file_status status = fs::status(target_, error);
    through_ = fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
    return through_ || WriteBeside(reason);
  }

  // Puts the output in place: renames the temporary file, or writes through.
  bool Commit(std::string& reason) {
    if (name_ == "-") {
      platform::SetBinaryMode(stdout);
      return WriteAndFinish(
          stdout, write_, [](std::FILE* out) { return std::fflush(out) == 0; }, reason);
    }
    if (through_) return WriteThrough(target_, write_, reason);
    std::error_code error;
    fs::rename(temp_, target_, error);
    if (error) {
      reason = error.message();
      return false;
    }
    temp_.clear();
    return true;
  }

 private:
  // "x" makes the open fail rather than reuse a name someone else holds.
  bool WriteBeside(std::string& reason) {
    std::random_device seed;
    std::FILE* file = nullptr;
    fs::path temp;
    for (int attempt = 0; attempt < 16 && file == nullptr; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, ".tmp%08x", static_cast<unsigned>(seed()));
      temp = target_;
      temp.replace_filename("." + target_.filename().string() + suffix);
      file = std::fopen(temp.string().c_str(), "wbx");
      if (file == nullptr && errno != EEXIST) break;
    }
    if (file == nullptr) {
      reason = std::strerror(errno);
      return false;
    }
    temp_ = temp;
    return WriteAndFinish(file, write_, Close, reason);
  }

  std::string name_;
  Writer write_;
  fs::path target_;
  fs::path temp_;  // the temporary file while it is there
  bool through_ = false;
};

std::string OutputName(const std::string& what, const std::string& name) {
  return name == "-" ? what + " to standard output" : what + " '" + name + "'";
}

// An ostream onto a C file, for the listing's temporary file.
class FileStreamBuffer : public std::streambuf {
 public:
  explicit FileStreamBuffer(std::FILE* file) : file_(file) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return std::fputc(c, file_) == EOF ? traits_type::eof() : c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    return static_cast<std::streamsize>(
        std::fwrite(text, 1, static_cast<std::size_t>(count), file_));
  }

 private:
  std::FILE* file_;
};

struct Options {
  std::string Source;
  std::optional<std::string> Program;
  std::optional<std::string> Listing;
  std::optional<std::string> Map;
  bool NoWarnings = false;
  bool WarningsAreErrors = false;
};

// The file that a name denotes, told by the file system's identity of it rather than by the
// name, which links and other paths can change.
std::optional<platform::FileIdentity> IdentityOf(const std::string& name) {
  if (name == "-") return std::nullopt;
  return platform::IdentityOf(platform::NarrowToWide(name));
}

bool SameFile(const std::string& a, const std::string& b) {
  const std::optional<platform::FileIdentity> identity = IdentityOf(a);
  return identity && identity == IdentityOf(b);
}

int Assemble(const Options& options) {
  const bool fromInput = options.Source == "-";
  assembler::FileText source =
      fromInput ? ReadStandardInput() : assembler::ReadSourceFile(options.Source);
  if (!source.Ok) return kTool.Fail(source.Reason);

  const std::array outputNames{std::pair{options.Program, "program"},
                               std::pair{options.Listing, "listing"},
                               std::pair{options.Map, "map"}};
  for (const auto& [output, what] : outputNames) {
    if (output && SameFile(options.Source, *output)) {
      return kTool.Fail(std::string("the ") + what + " '" + *output +
                        "' would overwrite its source");
    }
  }
  for (std::size_t a = 0; a < outputNames.size(); ++a) {
    for (std::size_t b = a + 1; b < outputNames.size(); ++b) {
      const auto& [first, firstWhat] = outputNames[a];
      const auto& [second, secondWhat] = outputNames[b];
      if (first && second && SameFile(*first, *second)) {
        return kTool.Fail(std::string("the ") + firstWhat + " and the " + secondWhat +
                          " would be the same file '" + *first + "'");
      }
    }
  }

  assembler::SourceFiles files(fromInput ? kStandardInputName : options.Source, source.Text,
                               source.Identity, assembler::ReadIncludedFile);
  // The listing is made as the second pass goes and kept aside until the assembly is known to
  // have succeeded, so that a failed run writes none.
  const std::unique_ptr<std::FILE, CloseFile> listingFile(options.Listing ? std::tmpfile()
                                                                          : nullptr);
  if (options.Listing && !listingFile) {
    return kTool.Fail("cannot write " + OutputName("the listing", *options.Listing) + ": " +
                      std::strerror(errno));
  }
  std::optional<FileStreamBuffer> listingBuffer;
  std::optional<std::ostream> listing;
  if (listingFile) {
    listingBuffer.emplace(listingFile.get());
    listing.emplace(&*listingBuffer);
  }
  // The records' places are what a line map is written from: kept only for one.
  const assembler::AssemblyResult result = assembler::Assemble(
      files, listing ? &*listing : nullptr,
      options.Map ? assembler::RecordPlaces::Kept : assembler::RecordPlaces::Left);

  assembler::Diagnostics said = result.Errors;
  if (!options.NoWarnings) {
    for (assembler::Diagnostic d : result.Warnings) {
      if (options.WarningsAreErrors) {
        d.Level = assembler::Severity::Error;
        d.Message += " [-Werror]";
      }
      said.push_back(std::move(d));
    }
    std::stable_sort(said.begin(), said.end(), assembler::InSourceOrder);
  }
  for (const assembler::Diagnostic& d : said) {
    Say(stderr, assembler::FormatDiagnostic(files.Name(d.Where.File), d) + "\n" +
                    assembler::CaretLines(files.LineOf(d.Where), d.Where.Column));
  }
  if (!result.Errors.empty() ||
      (options.WarningsAreErrors && !options.NoWarnings && !result.Warnings.empty())) {
    return 1;
  }

  // An included file is an input as much as the source.
  for (int file = 1; file < files.Count(); ++file) {
    for (const auto& [output, what] : outputNames) {
      if (output && SameFile(files.Path(file), *output)) {
        return kTool.Fail(std::string("the ") + what + " '" + *output +
                          "' would overwrite the included file " + files.Name(file));
      }
    }
  }

  std::vector<std::unique_ptr<Output>> outputs;
  if (options.Program) {
    outputs.push_back(std::make_unique<Output>(*options.Program, [&](std::FILE* file) {
      return std::fwrite(result.Bytes.data(), 1, result.Bytes.size(), file) == result.Bytes.size();
    }));
  }
  if (listingFile) {
    std::FILE* from = listingFile.get();
    const bool made = listing->flush() && std::fflush(from) == 0;
    const int makeErrno = errno;
    outputs.push_back(std::make_unique<Output>(*options.Listing, [=](std::FILE* to) {
      if (!made) {
        errno = makeErrno;
        return false;
      }
      std::rewind(from);
      char block[1 << 16];
      while (const std::size_t got = std::fread(block, 1, sizeof block, from)) {
        if (std::fwrite(block, 1, got, to) != got) return false;
      }
      return std::ferror(from) == 0;
    }));
  }
  std::string mapText;
  if (options.Map) {
    mapText = line_map::ToJson(line_map::FromAssembly(result, files));
    outputs.push_back(std::make_unique<Output>(*options.Map, [&](std::FILE* file) {
      return std::fwrite(mapText.data(), 1, mapText.size(), file) == mapText.size();
    }));
  }
  const auto cannot = [&](const Output& output, const std::string& reason) {
    const bool program = options.Program && &output == outputs.front().get();
    const bool map = options.Map && &output == outputs.back().get();
    const std::string what =
        program ? (output.Name() == "-" ? std::string("the program to standard output")
                                        : "'" + output.Name() + "'")
        : map   ? OutputName("the map", output.Name())
                : OutputName("the listing", output.Name());
    return kTool.Fail("cannot write " + what + ": " + reason);
  };
  std::string reason;
  for (const std::unique_ptr<Output>& output : outputs) {
    if (!output->Prepare(reason)) return cannot(*output, reason);
  }
  // What is written through goes first: it may still fail, a rename hardly ever does.
  for (const bool renames : {false, true}) {
    for (const std::unique_ptr<Output>& output : outputs) {
      if (output->Renames() == renames && !output->Commit(reason)) return cannot(*output, reason);
    }
  }
  return 0;
}

// Returns a status when the command line ends the process at once.
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
  bool haveSource = false;
  command_line::Arguments args(kTool, argc, argv);
  while (args.Next()) {
    const std::string_view arg = args.Current();
    if (const command_line::OptionValue program = args.WithValue("-o")) {
      if (options.Program) return kTool.UsageError("-o given twice: one PROGRAM only");
      if (!program.Value) return kTool.UsageError("-o needs the PROGRAM to write");
      if (program.Value->empty()) return kTool.UsageError("the PROGRAM name is empty");
      options.Program = *program.Value;
    } else if (const command_line::OptionValue listing = args.WithValue("--listing")) {
      if (options.Listing) return kTool.UsageError("--listing given twice: one FILE only");
      if (!listing.Value) return kTool.UsageError("--listing needs the FILE to write");
      if (listing.Value->empty()) return kTool.UsageError("the listing's FILE name is empty");
      options.Listing = *listing.Value;
    } else if (const command_line::OptionValue map = args.WithValue("--map")) {
      if (options.Map) return kTool.UsageError("--map given twice: one FILE only");
      if (!map.Value) return kTool.UsageError("--map needs the FILE to write");
      if (map.Value->empty()) return kTool.UsageError("the map's FILE name is empty");
      options.Map = *map.Value;
    } else if (args.IsOption() && arg == "-w") {
      options.NoWarnings = true;
    } else if (args.IsOption() && arg == "-Werror") {
      options.WarningsAreErrors = true;
    } else if (args.IsOption()) {
      return kTool.UsageError("unknown option '" + std::string(arg) + "'");
    } else if (haveSource) {
      return kTool.UsageError("one SOURCE only: '" + std::string(arg) + "' is one too many");
    } else if (arg.empty()) {
      return kTool.UsageError("the SOURCE name is empty");
    } else {
      options.Source = arg;
      haveSource = true;
    }
  }
  if (args.Answered()) return args.Answered();
  if (!haveSource) return kTool.UsageError("missing the SOURCE to assemble");
  if (!options.Program && !options.Listing) {
    return kTool.UsageError("missing -o PROGRAM: where to write the program");
  }
  if (options.Program == "-" && options.Listing == "-") {
    return kTool.UsageError("the program and the listing cannot both go to standard output");
  }
  if (options.Map && !options.Program) {
    return kTool.UsageError("--map needs -o PROGRAM: the map belongs to a program");
  }
  if (options.Map == "-" && (options.Program == "-" || options.Listing == "-")) {
    return kTool.UsageError("only one of the outputs can go to standard output");
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  platform::FailWritesInsteadOfSignals();
  Options options;
  if (const std::optional<int> status = ParseOptions(argc, argv, options)) return *status;
  try {
    return Assemble(options);
  } catch (const std::bad_alloc&) {
    return kTool.OutOfMemory();
  }
}

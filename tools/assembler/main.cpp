// zelk-asm SOURCE -o PROGRAM [--listing FILE] [--map FILE]: assembles a source file into a program
// file.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/assemble.h"
#include "assembler/source_files.h"
#include "command_line/command_line.h"
#include "command_line/output_file.h"
#include "line_map/from_assembly.h"
#include "line_map/line_map.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/standard_streams.h"
#include "platform/text.h"

namespace {

using namespace zelk;
using command_line::Say;

// Turns a command line into one assembly run and its output files. ParseOptions fills Options or
// gives the exit status at once; Assemble then reads the source, assembles it, prints the
// diagnostics and writes the outputs. No named output is opened until the assembly has succeeded
// and each output has been compared with the files read. The listing waits in a temporary file
// meanwhile, and the program and the map stay in memory. Running out of memory during Assemble is
// turned into an exit status in main.
constexpr std::string_view kUsage =
    "usage: zelk-asm [-w | -Werror] SOURCE -o PROGRAM [--listing FILE] [--map FILE]\n"
    "       zelk-asm [-w | -Werror] SOURCE --listing FILE\n";

// Repeats both usage lines of kUsage, so a change to the options has to be made in both texts.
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

// Stands in diagnostics and in the listing's heading where a source file's name would.
constexpr const char* kStandardInputName = "<stdin>";

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

assembler::FileText ReadStandardInput() {
  assembler::FileText result;
  // Set before the first read, so that no translation of line ends changes the text or its size.
  platform::SetBinaryMode(stdin);
  int readErrno = 0;
  if (!assembler::ReadToEnd(stdin, result.Text, readErrno)) {
    result.Reason = std::string("cannot read standard input: ") + std::strerror(readErrno);
  } else if (result.Text.size() > assembler::LargestSource) {
    // A text of exactly LargestSource bytes is still accepted. On this path and on a read error Ok
    // is not set, and the caller reports Reason.
    result.Reason = "standard input is too large: a source holds at most " +
                    std::to_string(assembler::LargestSource) + " bytes";
  } else {
    result.Ok = true;
  }
  return result;
}

// Gives the middle of a message: "the map" with "-" becomes "the map to standard output", with
// "a.map" it becomes "the map 'a.map'".
std::string OutputName(const std::string& what, const std::string& name) {
  return name == "-" ? what + " to standard output" : what + " '" + name + "'";
}

// An ostream onto a C file, for the listing's temporary file.
class FileStreamBuffer : public std::streambuf {
 public:
  explicit FileStreamBuffer(std::FILE* file) : file_(file) {}

 protected:
  // No put area is ever set, so a character put singly comes straight here. An eof argument
  // carries no character and must be answered with something other than eof, which would mean
  // failure.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return std::fputc(c, file_) == EOF ? traits_type::eof() : c;
  }
  // A short count makes the ostream set its bad bit, which StreamListing::Failed reports, and the
  // listing writer then stops producing rows.
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    return static_cast<std::streamsize>(
        std::fwrite(text, 1, static_cast<std::size_t>(count), file_));
  }

 private:
  std::FILE* file_;
};

// An empty optional means the option was not given, which is also how ParseOptions notices a
// repeat. The name "-" stands for a standard stream, input for Source and output for the others.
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
  // A standard stream is never matched here; ParseOptions refuses two outputs that are both "-".
  if (name == "-") return std::nullopt;
  return platform::IdentityOf(platform::NarrowToWide(name));
}

bool SameFile(const std::string& a, const std::string& b) {
  const std::optional<platform::FileIdentity> identity = IdentityOf(a);
  // The first test matters: without it, two names that both lack an identity would compare equal
  // and count as one file.
  return identity && identity == IdentityOf(b);
}

int Assemble(const Options& options) {
  const bool fromInput = options.Source == "-";
  assembler::FileText source =
      fromInput ? ReadStandardInput() : assembler::ReadSourceFile(options.Source);
  if (!source.Ok) return kTool.Fail(source.Reason);

  // The order is program, listing, map; the checks below take the words for their messages from
  // here.
  const std::array outputNames{std::pair{options.Program, "program"},
                               std::pair{options.Listing, "listing"},
                               std::pair{options.Map, "map"}};
  for (const auto& [output, what] : outputNames) {
    if (output && SameFile(options.Source, *output)) {
      return kTool.Fail(std::string("the ") + what + " '" + *output +
                        "' would overwrite its source");
    }
  }
  // Compares each pair once: program with listing, program with map, listing with map. Outputs not
  // asked for are skipped.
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
  // Each of these three refers to the one before it, and the buffer to listingFile. Locals are
  // destroyed in reverse order, so the declarations must stay in this order.
  std::optional<FileStreamBuffer> listingBuffer;
  std::optional<std::ostream> listing;
  std::optional<assembler::StreamListing> listingOut;
  if (listingFile) {
    listingBuffer.emplace(listingFile.get());
    listing.emplace(&*listingBuffer);
    listingOut.emplace(*listing);
  }
  // The records' places are what a line map is written from: kept only for one.
  const assembler::AssemblyResult result = assembler::Assemble(
      files, listingOut ? &*listingOut : nullptr,
      options.Map ? assembler::RecordPlaces::Kept : assembler::RecordPlaces::Left);

  // Starts with the errors, so that the stable sort below keeps an error ahead of a warning that
  // InSourceOrder ranks equal to it. With -w the warnings are never added.
  assembler::Diagnostics said = result.Errors;
  if (!options.NoWarnings) {
    // Takes a copy of each warning, since the result is const and its Warnings must still tell the
    // exit status below.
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
  // Warnings raised to errors were changed only in the copies, so they are tested apart from
  // result.Errors. With both -w and -Werror, warnings neither show nor fail the run.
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

  // Each output with its bytes, which go out when every output that renames has been written.
  struct Output {
    std::unique_ptr<command_line::OutputFile> File;
    std::function<void(command_line::OutputFile&)> Write;
  };
  // Filled in the order program, listing, map. The error message below relies on it: the program,
  // if any, is at the front and the map, if any, at the back.
  std::vector<Output> outputs;
  const auto add = [&](const std::string& name,
                       std::function<void(command_line::OutputFile&)> write) {
    outputs.push_back({std::make_unique<command_line::OutputFile>(name), std::move(write)});
  };
  // The returned function keeps only a view, so the bytes must live until the outputs are written.
  // That is why mapText is declared outside the block that fills it.
  const auto bytesOf = [](std::string_view bytes) {
    return [bytes](command_line::OutputFile& file) { file.Write(bytes); };
  };
  if (options.Program) {
    add(*options.Program,
        bytesOf({reinterpret_cast<const char*>(result.Bytes.data()), result.Bytes.size()}));
  }
  if (listingFile) {
    std::FILE* from = listingFile.get();
    // Flushing the ostream moves nothing into the C file's own buffer or out of it, as
    // FileStreamBuffer has no sync; fflush is what reveals a late write error, such as a full
    // disk.
    const bool made = listing->flush() && std::fflush(from) == 0;
    // Saved at once because later calls may change errno before the function below reports it.
    const int makeErrno = errno;
    // Copies the raw pointer, not the ownership: listingFile is declared before outputs and so
    // outlives this function.
    add(*options.Listing, [=](command_line::OutputFile& to) {
      if (!made) return to.Fail(makeErrno);
      // Goes back to the start, and also makes the switch from writing to reading that a C stream
      // needs.
      std::rewind(from);
      char block[1 << 16];
      while (const std::size_t got = std::fread(block, 1, sizeof block, from)) {
        to.Write({block, got});
      }
      // A read of 0 bytes ends the loop on an error as well as at the end of the file; without
      // this test a listing cut short would pass for whole.
      if (std::ferror(from) != 0) to.Fail(errno);
    });
  }
  std::string mapText;
  if (options.Map) {
    mapText = line_map::ToJson(line_map::FromAssembly(result, files));
    add(*options.Map, bytesOf(mapText));
  }
  const auto cannot = [&](const Output& output, const std::string& reason) {
    const std::string& name = output.File->Name();
    // Since --map needs -o, a map is never the only output, so front and back cannot both match
    // one output.
    const bool program = options.Program && &output == &outputs.front();
    const bool map = options.Map && &output == &outputs.back();
    const std::string what =
        program ? (name == "-" ? std::string("the program to standard output") : "'" + name + "'")
        : map   ? OutputName("the map", name)
                : OutputName("the listing", name);
    return kTool.Fail("cannot write " + what + ": " + reason);
  };
  // What renames is written first, then what is written through, which may still fail where a
  // rename hardly ever does; the renames come last.
  std::string reason;
  // Take a program that renames and a listing that does not: the program is opened, written and
  // finished, then the listing is opened, written and committed, and only then is the program
  // committed. A failure of the listing thus returns before the program's commit.
  for (const bool renames : {true, false}) {
    for (const Output& output : outputs) {
      if (output.File->Renames() != renames) continue;
      if (!output.File->Open(reason)) return cannot(output, reason);
      // Returns nothing, so a failed write can be learned only from the Finish or Commit that
      // follows.
      output.Write(*output.File);
      if (!(renames ? output.File->Finish(reason) : output.File->Commit(reason))) {
        return cannot(output, reason);
      }
    }
  }
  for (const Output& output : outputs) {
    if (output.File->Renames() && !output.File->Commit(reason)) return cannot(output, reason);
  }
  return 0;
}

// Returns a status when the command line ends the process at once.
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
  bool haveSource = false;
  command_line::Arguments args(kTool, argc, argv);
  while (args.Next()) {
    const std::string_view arg = args.Current();
    // The option matched but has no Value when nothing follows it. The test for a repeat comes
    // first, so a second -o is reported as such even without a name after it.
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
  // Comes before the checks for missing arguments, so that a request such as --help succeeds
  // without a SOURCE.
  if (args.Answered()) return args.Answered();
  if (!haveSource) return kTool.UsageError("missing the SOURCE to assemble");
  // A listing alone is a complete run, with no program written; a map alone is refused further
  // down.
  if (!options.Program && !options.Listing) {
    return kTool.UsageError("missing -o PROGRAM: where to write the program");
  }
  if (options.Program == "-" && options.Listing == "-") {
    return kTool.UsageError("the program and the listing cannot both go to standard output");
  }
  if (options.Map && !options.Program) {
    return kTool.UsageError("--map needs -o PROGRAM: the map belongs to a program");
  }
  // The pair of program and listing was refused above, so only the map's clash with either is
  // left. An option not given never equals "-".
  if (options.Map == "-" && (options.Program == "-" || options.Listing == "-")) {
    return kTool.UsageError("only one of the outputs can go to standard output");
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // Done before the options are parsed, as even a usage message is a write.
  platform::FailWritesInsteadOfSignals();
  Options options;
  if (const std::optional<int> status = ParseOptions(argc, argv, options)) return *status;
  try {
    return Assemble(options);
  } catch (const std::bad_alloc&) {
    return kTool.OutOfMemory();
  }
}

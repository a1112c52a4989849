// Telling a source from a program file, assembling it, and its temporary program file.
#include "runner/program_source.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "assembler/assemble.h"
#include "assembler/source_files.h"
#include "line_map/from_assembly.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/standard_streams.h"
#include "platform/text.h"

namespace zelk::runner {
namespace {

// The largest map beside a program that is read: some hundred bytes a record of the largest
// program an assembly makes.
constexpr std::uint64_t kMostMapBytes = std::uint64_t{256} << 20;

// Tells a source from a program file by name, assembles a source in memory, and keeps the result
// in a temporary file for as long as the run needs it. The caller goes from IsSourceName to
// AssembleSource, then Create, then Remove. LooksLikeAssemblyText stands apart and judges content
// instead of the name; CloseFile closes its file on every return.
struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Bytes from 0x7F up are no text here, so a single UTF-8 umlaut in the part looked at makes a file
// fail the test.
bool IsTextByte(unsigned char c) {
  return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

// The case counts: "a.ZASM" is taken for a program file.
bool IsSourceName(std::string_view name) { return name.ends_with(".zasm"); }

AssembledSource AssembleSourceFile(const std::string& name,
                                   const std::vector<std::string>& includeDirs) {
  std::vector<std::string> folders{std::filesystem::path(name).parent_path().string()};
  folders.insert(folders.end(), includeDirs.begin(), includeDirs.end());
  return AssembleSourceText(name, assembler::ReadSourceFile(name),
                            assembler::ConfinedReader(folders));
}

AssembledSource AssembleSourceText(const std::string& name, const assembler::FileText& source,
                                   const assembler::FileReader& reader) {
  AssembledSource assembled;
  if (!source.Ok) {
    assembled.Unreadable = source.Reason;
    return assembled;
  }
  assembler::SourceFiles files(name, source.Text, source.Identity, reader);
  const assembler::AssemblyResult result =
      assembler::Assemble(files, nullptr, assembler::RecordPlaces::Kept);
  // Said as zelk-asm says them by default: errors and warnings together, in the source's order.
  assembler::Diagnostics said = result.Errors;
  said.insert(said.end(), result.Warnings.begin(), result.Warnings.end());
  std::stable_sort(said.begin(), said.end(), assembler::InSourceOrder);
  for (const assembler::Diagnostic& d : said) {
    assembled.Diagnostics.push_back({assembler::FormatDiagnostic(files.Name(d.Where.File), d),
                                     assembler::CaretLines(files.LineOf(d.Where), d.Where.Column),
                                     d.Level != assembler::Severity::Warning});
  }
  for (int file = 1; file < files.Count(); ++file) assembled.Included.push_back(files.Path(file));
  if (result.Errors.empty()) {
    assembled.Bytes = result.Bytes;
    assembled.Map = line_map::FromAssembly(result, files);
  }
  return assembled;
}

std::optional<std::vector<std::uint8_t>> AssembleSource(const command_line::Tool& tool,
                                                        const std::string& name,
                                                        const std::vector<std::string>& includeDirs,
                                                        line_map::LineMap* map) {
  AssembledSource assembled = AssembleSourceFile(name, includeDirs);
  if (assembled.Unreadable) {
    tool.Fail(*assembled.Unreadable);
    return std::nullopt;
  }
  for (const AssembledSource::Said& d : assembled.Diagnostics) {
    command_line::Say(stderr, d.Line + "\n" + d.Carets);
  }
  if (map != nullptr && assembled.Map) *map = std::move(*assembled.Map);
  return std::move(assembled.Bytes);
}

std::optional<line_map::LineMap> MatchingMap(const std::string& program,
                                             const std::optional<std::string>& given,
                                             std::string& why) {
  const std::string name = given.value_or(program + ".map");
  assembler::FileText text;
  if (given) {
    text = assembler::ReadSourceFile(name);
  } else {
    // Beside the program, only a regular file is looked at, and not waited for: no map, no word.
    assembler::BoundedRead beside = assembler::ReadBoundedFile(name, kMostMapBytes);
    if (beside.What != assembler::BoundedRead::Outcome::Read) return std::nullopt;
    text.Ok = true;
    text.Text = std::move(beside.Text);
  }
  if (!text.Ok) {
    why = text.Reason;
    return std::nullopt;
  }
  std::optional<line_map::LineMap> map = line_map::FromJson(text.Text, why);
  if (!map) {
    why = "'" + name + "' is " + why;
    return std::nullopt;
  }
  // Read only up to the map's size, so that a larger program is not read to be hashed.
  const assembler::BoundedRead bytes = assembler::ReadBoundedFile(program, map->ProgramSize);
  const bool matches =
      bytes.What == assembler::BoundedRead::Outcome::Read &&
      bytes.Text.size() == map->ProgramSize &&
      assembler::ProgramHash(reinterpret_cast<const std::uint8_t*>(bytes.Text.data()),
                             bytes.Text.size()) == map->ProgramHash;
  if (!matches) {
    why = "the map '" + name + "' is not of the bytes of '" + program + "'";
    return std::nullopt;
  }
  return map;
}

bool LooksLikeAssemblyText(const std::string& name) {
  // Only a regular file is read twice alike: from a pipe, this look would take the program's
  // bytes away from the run.
  std::error_code error;
  // With the error code, a missing file gives false instead of an exception, and the run is left
  // to report it.
  if (!std::filesystem::is_regular_file(name, error)) return false;
  const std::unique_ptr<std::FILE, CloseFile> file(std::fopen(name.c_str(), "rb"));
  if (!file) return false;
  unsigned char head[4096];
  const std::size_t got = std::fread(head, 1, sizeof head, file.get());
  const unsigned char* const start = head;
  const unsigned char* const end = head + got;
  // The line feed is required also because all_of holds for an empty range: without it, an empty
  // file would count as text.
  return std::find(start, end, '\n') != end && std::all_of(start, end, IsTextByte);
}

bool TemporaryProgram::Create(const std::vector<std::uint8_t>& bytes, std::string& reason) {
  const platform::Result<std::u16string> made = platform::CreateTemporaryFile(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (made.Code != platform::IOCode::None) {
    reason = "cannot write the assembled program to a temporary file: I/O code " +
             std::to_string(platform::Number(made.Code));
    return false;
  }
  name_ = made.Value;
  present_ = true;
  // A session ended by a signal (a closed terminal's SIGHUP) would otherwise leave it behind.
  guard_ = platform::GuardTemporaryFile(platform::WideToNarrow(name_));
  return true;
}

void TemporaryProgram::Remove() {
  if (present_ && platform::RemoveFile(name_) == platform::IOCode::None) {
    present_ = false;
    platform::UnguardTemporaryFile(guard_);
    guard_ = -1;
  }
}

std::optional<std::string> IncludeDirProblem(const command_line::OptionValue& dir) {
  if (!dir.Value || dir.Value->empty()) return "--include-dir needs a DIR";
  std::error_code error;
  if (!std::filesystem::is_directory(*dir.Value, error)) {
    return "--include-dir needs a folder, not '" + std::string(*dir.Value) + "'";
  }
  return std::nullopt;
}

}  // namespace zelk::runner

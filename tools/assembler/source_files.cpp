// The texts that one assembly reads: the source it starts from and every file it includes.
#include "assembler/source_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace zelk::assembler {
namespace {

namespace fs = std::filesystem;

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// A name as a message quotes it: a tab is shown too, since in a name it is no spacing.
std::string Quoted(std::string_view name) {
  std::string shown;
  std::size_t from = 0;
  for (std::size_t tab = name.find('\t'); tab != std::string_view::npos;
       tab = name.find('\t', from)) {
    shown += ShowLine(name.substr(from, tab - from)) + "\\x09";
    from = tab + 1;
  }
  return "'" + shown + ShowLine(name.substr(from)) + "'";
}

// A byte-order mark at the very start says only that the file is UTF-8, as every source is: it
// is no part of the text, and lines and columns count after it.
std::string_view WithoutByteOrderMark(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

}  // namespace

bool ReadToEnd(std::FILE* file, std::string& text, int& error) {
  constexpr std::size_t kChunk = 1 << 16;
  // One byte past the limit tells that the limit is passed: an endless file (a device, a pipe)
  // is read no further.
  constexpr std::size_t kEnough = LargestSource + 1;
  while (text.size() < kEnough) {
    const std::size_t had = text.size();
    if (text.capacity() == had) text.reserve(std::min(std::max(2 * had, kChunk), kEnough));
    const std::size_t want = std::min({kChunk, text.capacity() - had, kEnough - had});
    text.resize(had + want);
    const std::size_t got = std::fread(text.data() + had, 1, want, file);
    error = errno;
    text.resize(had + got);
    if (got == want) continue;
    return std::ferror(file) == 0;
  }
  return true;
}

FileText ReadSourceFile(const std::string& path) {
  FileText result;
  const std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    result.Reason = "cannot open " + Quoted(path) + ": " + std::strerror(errno);
    return result;
  }
  const std::string tooLarge = Quoted(path) + " is too large: a source holds at most " +
                               std::to_string(LargestSource) + " bytes";
  std::string& text = result.Text;
  std::error_code error;
  if (fs::is_regular_file(path, error)) {
    const std::uintmax_t size = fs::file_size(path, error);
    if (!error && size > LargestSource) {
      result.Reason = tooLarge;
      return result;
    }
    // One byte more than the file, so that the read that meets its end needs no more room.
    if (!error) text.reserve(static_cast<std::size_t>(size) + 1);
  }
  int readErrno = 0;
  if (!ReadToEnd(file.get(), text, readErrno)) {
    result.Reason = "cannot read " + Quoted(path) + ": " + std::strerror(readErrno);
    text = std::string();
    return result;
  }
  if (text.size() > LargestSource) {
    result.Reason = tooLarge;
    text = std::string();
    return result;
  }
  const fs::path canonical = fs::weakly_canonical(path, error);
  result.Identity = error ? path : canonical.string();
  result.Ok = true;
  return result;
}

SourceFiles::SourceFiles(std::string name, std::string_view text, std::string identity,
                         FileReader read)
    : read_(std::move(read)) {
  auto file = std::make_unique<File>();
  file->Path = name;
  file->Name = std::move(name);
  file->Identity = std::move(identity);
  file->Text = WithoutByteOrderMark(text);
  files_.push_back(std::move(file));
}

std::string_view SourceFiles::LineOf(const Position& where) const {
  if (where.File < 0 || where.File >= Count()) return {};
  std::string_view text = Text(where.File);
  if (where.LineAt > text.size()) return {};
  text.remove_prefix(where.LineAt);
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

const SourceFiles::Included& SourceFiles::Include(int from, std::string_view path) {
  // Joined as text, so that the name keeps the separators it was written with.
  const std::string& base = files_[static_cast<std::size_t>(from)]->Path;
  const std::string_view separators = fs::path::preferred_separator == '\\' ? "/\\" : "/";
  const std::size_t folder = base.find_last_of(separators);
  const std::string resolved =
      fs::path(std::string(path)).has_root_path() || folder == std::string::npos
          ? std::string(path)
          : base.substr(0, folder + 1) + std::string(path);
  auto [it, fresh] = byPath_.try_emplace(resolved);
  Included& included = it->second;
  if (!fresh) return included;
  included.Name = ShowLine(resolved);
  if (!read_) {
    included.Reason =
        "cannot include " + Quoted(resolved) + ": the source was not read from a file";
    return included;
  }
  FileText read = read_(resolved);
  if (!read.Ok) {
    included.Reason = std::move(read.Reason);
    return included;
  }
  // Reached by another name before: the text is kept once.
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (!read.Identity.empty() && files_[i]->Identity == read.Identity) {
      included.File = static_cast<int>(i);
      return included;
    }
  }
  auto file = std::make_unique<File>();
  file->Path = resolved;
  file->Name = ShowLine(resolved);
  file->Identity = std::move(read.Identity);
  file->Owned = std::move(read.Text);
  file->Text = WithoutByteOrderMark(file->Owned);
  included.File = Count();
  files_.push_back(std::move(file));
  return included;
}

std::string LineOfFile(const Position& there, const Position& here, const SourceFiles& files) {
  std::string text = "on line " + std::to_string(there.Line);
  if (there.File != here.File) text += " of " + files.Name(there.File);
  return text;
}

void Reporter::Report(Position where, std::string message, Severity level, std::string suggestion) {
  if (const ExpansionContext* within = place_.Within) {
    const ExpansionContext* outermost = within;
    while (outermost->Outer != nullptr) outermost = outermost->Outer;
    // On the line that used the macro the caret says enough.
    if (files_ != nullptr &&
        (where.File != outermost->Use.File || where.Line != outermost->Use.Line)) {
      std::string context;
      for (const ExpansionContext* at = within; at != nullptr; at = at->Outer) {
        context += (at == within ? " (in macro '" : ", in macro '") + at->Macro + "' used ";
        context += at->Use.File == where.File
                       ? "on line " + std::to_string(at->Use.Line)
                       : "at " + files_->Name(at->Use.File) + ":" + std::to_string(at->Use.Line);
      }
      message += context + ")";
      // The word there may be an argument of the use: an editor is offered no replacement.
      suggestion.clear();
    }
  }
  sink_.push_back(
      Diagnostic{where, std::move(message), level, place_.Order, std::move(suggestion)});
}

}  // namespace zelk::assembler

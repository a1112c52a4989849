// The texts that one assembly reads: the source it starts from and every file it includes.
#include "assembler/source_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/file.h"
#include "platform/text.h"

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

std::string Identity(const std::string& path) {
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(path, error);
  return error ? path : canonical.string();
}

// Reads the file at `path` as ReadIncludedFile does; messages name it `shown`.
FileText ReadRegular(const std::string& path, const std::string& shown) {
  FileText result;
  std::error_code error;
  if (fs::is_directory(path, error)) {
    result.Reason = "cannot read " + Quoted(shown) + ": Is a directory";
    return result;
  }
  BoundedRead read = ReadBoundedFile(path, MostIncludedBytes);
  switch (read.What) {
    case BoundedRead::Outcome::Read:
      break;
    case BoundedRead::Outcome::OpenFailed:
      result.Reason = "cannot open " + Quoted(shown) + ": " + IOFailure(read.Code);
      return result;
    case BoundedRead::Outcome::NotRegular:
      result.Reason = "cannot include " + Quoted(shown) + ": it is not a regular file";
      return result;
    case BoundedRead::Outcome::ReadFailed:
      result.Reason = "cannot read " + Quoted(shown) + ": " + IOFailure(read.Code);
      return result;
    case BoundedRead::Outcome::TooLarge:
      result.Reason = Quoted(shown) + " is too large: the included files hold at most " +
                      std::to_string(MostIncludedBytes) + " bytes";
      return result;
  }
  result.Text = std::move(read.Text);
  result.Identity = Identity(path);
  result.Ok = true;
  return result;
}

// Whether `path` (canonical) is `folder` (canonical) or lies below it.
bool IsInside(const fs::path& path, const fs::path& folder) {
  auto in = path.begin();
  for (auto part = folder.begin(); part != folder.end(); ++part, ++in) {
    if (part->empty()) continue;  // the empty last part of a folder that ends in a separator
    if (in == path.end() || *in != *part) return false;
  }
  return true;
}

}  // namespace

FileText ReadIncludedFile(const std::string& path) { return ReadRegular(path, path); }

std::string IOFailure(platform::IOCode code) {
  switch (code) {
    case platform::IOCode::FileNotFound:
    case platform::IOCode::PathNotFound:
      return "No such file or directory";
    case platform::IOCode::AccessDenied:
      return "Permission denied";
    case platform::IOCode::TooManyOpenFiles:
      return "Too many open files";
    default:
      return "I/O error " + std::to_string(platform::Number(code));
  }
}

BoundedRead ReadBoundedFile(const std::string& path, std::uint64_t most) {
  using Outcome = BoundedRead::Outcome;
  BoundedRead result;
  platform::File file;
  result.Code = file.Open(platform::NarrowToWide(path), platform::Access::Read);
  if (result.Code != platform::IOCode::None) {
    result.What = Outcome::OpenFailed;
    return result;
  }
  // Nothing is read from what has no size to tell: a FIFO, a device, a file of a pseudo file
  // system.
  if (file.Kind() == platform::FileKind::Unsized) {
    result.What = Outcome::NotRegular;
    return result;
  }
  const platform::Result<std::int64_t> size = file.Size();
  if (size.Code != platform::IOCode::None) {
    result.What = Outcome::ReadFailed;
    result.Code = size.Code;
    return result;
  }
  if (static_cast<std::uint64_t>(size.Value) > most) {
    result.What = Outcome::TooLarge;
    return result;
  }
  std::string& text = result.Text;
  text.resize(static_cast<std::size_t>(size.Value) + 1);
  std::size_t got = 0;
  while (got < text.size()) {
    const platform::Result<std::size_t> read =
        file.Read(reinterpret_cast<std::uint8_t*>(text.data()) + got, text.size() - got);
    if (read.Code != platform::IOCode::None) {
      result.What = Outcome::ReadFailed;
      result.Code = read.Code;
      text = std::string();
      return result;
    }
    if (read.Value == 0) break;
    got += read.Value;
  }
  if (got > most) {
    result.What = Outcome::TooLarge;
    text = std::string();
    return result;
  }
  text.resize(got);
  return result;
}

FileReader ConfinedReader(const std::vector<std::string>& folders) {
  std::vector<fs::path> roots;
  for (const std::string& folder : folders) {
    std::error_code error;
    fs::path root = fs::canonical(folder.empty() ? "." : folder, error);
    if (!error) roots.push_back(std::move(root));
  }
  return [roots = std::move(roots)](const std::string& path) {
    // Where the file really is: through every link, and for a name that does not exist, through
    // the part of it that does.
    std::error_code error;
    fs::path real = fs::canonical(path, error);
    if (error) real = fs::weakly_canonical(fs::absolute(path, error), error);
    const bool inside = !error && std::any_of(roots.begin(), roots.end(),
                                              [&](const fs::path& r) { return IsInside(real, r); });
    if (!inside) {
      FileText refused;
      refused.Reason = "cannot include " + Quoted(path) +
                       ": it lies outside the folders a submission may include from";
      return refused;
    }
    return ReadRegular(real.string(), path);
  };
}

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
  result.Identity = Identity(path);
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
  if (read.Text.size() > MostIncludedBytes - includedBytes_) {
    included.Reason = "cannot include " + Quoted(resolved) +
                      ": the included files would hold more than " +
                      std::to_string(MostIncludedBytes) + " bytes";
    return included;
  }
  includedBytes_ += read.Text.size();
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

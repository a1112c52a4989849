// The texts that one assembly reads: the source it starts from and every file it includes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/diagnostic.h"
#include "platform/io_code.h"

namespace zelk::assembler {

// What reading a file gave: its text, or why there is none.
struct FileText {
  bool Ok = false;
  std::string Text;
  // Equal for two names of one file (a link, "a/../b"), so that an include cycle is seen
  // whatever the names; empty when it cannot be told.
  std::string Identity;
  std::string Reason;  // when not Ok: a whole sentence, "cannot open 'x': No such file ..."
};

using FileReader = std::function<FileText(const std::string& path)>;

// Lines and columns count in an int, one past the last byte included.
inline constexpr std::size_t LargestSource = 2147483646;

// Appends what is left of the stream to `text`, up to one byte more than LargestSource; false
// with `error` (an errno value) when a read fails. Throws std::bad_alloc when it does not fit.
bool ReadToEnd(std::FILE* file, std::string& text, int& error);

// Reads a file from the file system, as zelk-asm does its source: any file that opens will do
// (a regular file, a device, a pipe); a directory opens but fails to read; a text of more than
// LargestSource bytes is refused. Throws std::bad_alloc when it does not fit in memory.
FileText ReadSourceFile(const std::string& path);

// The most bytes that the files one assembly includes may hold together: the budget of the whole
// expanded text (MostExpandedBytes), 4 MiB.
inline constexpr std::uint64_t MostIncludedBytes = std::uint64_t{1} << 22;

// Reads a file that an .include names: a regular file only, opened without waiting (a FIFO, a
// terminal or a device is refused before a byte of it is read), sized before it is read, and
// refused when it holds more than MostIncludedBytes.
FileText ReadIncludedFile(const std::string& path);

// What a platform I/O code says of a file that would not open or read, in the words the system's
// own messages use for the common ones.
std::string IOFailure(platform::IOCode code);

// A regular file of at most `most` bytes, read whole: opened without waiting, so that a FIFO is
// refused rather than waited for, and sized before a byte is read, so that a device or a huge
// file costs nothing. One byte past the size tells a file that grew since.
struct BoundedRead {
  enum class Outcome { Read, OpenFailed, NotRegular, ReadFailed, TooLarge };
  Outcome What = Outcome::Read;
  platform::IOCode Code = platform::IOCode::None;  // with OpenFailed and ReadFailed
  std::string Text;                                // with Read
};
BoundedRead ReadBoundedFile(const std::string& path, std::uint64_t most);

// The reader of a submission's includes (zelk-run, zelk-test): ReadIncludedFile, for a file that
// lies inside one of `folders` once links and ".." are resolved. A file outside is refused by
// its name alone, unread, whether it exists or not.
FileReader ConfinedReader(const std::vector<std::string>& folders);

class SourceFiles {
 public:
  // `text` is the source itself; it is not copied and must outlive this object. Without a
  // reader, .include is an error: the text was not read from a file.
  SourceFiles(std::string name, std::string_view text, std::string identity = {},
              FileReader read = {});

  int Count() const { return static_cast<int>(files_.size()); }
  // Whether .include can read files at all.
  bool CanInclude() const { return static_cast<bool>(read_); }
  const std::string& Name(int file) const { return files_[static_cast<std::size_t>(file)]->Name; }
  // The name the file system was asked for.
  const std::string& Path(int file) const { return files_[static_cast<std::size_t>(file)]->Path; }
  const std::string& Identity(int file) const {
    return files_[static_cast<std::size_t>(file)]->Identity;
  }
  std::string_view Text(int file) const { return files_[static_cast<std::size_t>(file)]->Text; }

  // The line that a position lies on, without its line end.
  std::string_view LineOf(const Position& where) const;

  struct Included {
    int File = -1;       // none when the file could not be read
    std::string Name;    // the path taken, as messages show it
    std::string Reason;  // when there is no file: why
  };
  // The file that `path` names in an .include of file `from`: a relative path is taken from the
  // folder of `from`. Each path is read once, and a file reached by a second name is kept once.
  // A file that would take the included files past MostIncludedBytes is refused.
  const Included& Include(int from, std::string_view path);

 private:
  struct File {
    std::string Path;  // as the file system is asked for it
    std::string Name;  // as messages show it
    std::string Identity;
    std::string Owned;  // an included file's text; the source's is the caller's
    std::string_view Text;
  };
  std::vector<std::unique_ptr<File>> files_;
  std::map<std::string, Included> byPath_;
  FileReader read_;
  std::uint64_t includedBytes_ = 0;  // what the included files hold together
};

// "on line 3", or "on line 3 of lib.zasm" when that is another file than `here`'s.
std::string LineOfFile(const Position& there, const Position& here, const SourceFiles& files);

// The findings of a pass go to one list, each stamped with the line being read and, inside a
// macro's expansion, with where the macro was used.
struct ExpansionContext {
  std::string Macro;
  Position Use;  // the line that used the macro
  const ExpansionContext* Outer = nullptr;
};

struct ReadingPlace {
  std::int64_t Order = 0;
  const ExpansionContext* Within = nullptr;
  // Inside an included file: the source's own .include that brought it in (Line 0 outside).
  Position Included;
};

class Reporter {
 public:
  // Without files, nothing is said of a macro's expansion.
  Reporter(Diagnostics& sink, const ReadingPlace& place, const SourceFiles* files)
      : sink_(sink), place_(place), files_(files) {}

  void Error(Position where, std::string message, std::string suggestion = {}) {
    Report(where, std::move(message), Severity::Error, std::move(suggestion));
  }
  void Warning(Position where, std::string message) {
    Report(where, std::move(message), Severity::Warning);
  }
  void Report(Position where, std::string message, Severity level, std::string suggestion = {});

  const ReadingPlace& Place() const { return place_; }

 private:
  Diagnostics& sink_;
  const ReadingPlace& place_;
  const SourceFiles* files_;
};

}  // namespace zelk::assembler

// The Gradescope bundle: its files planned from the suite, its scripts, and the archive. The
// scripts quote every path, download nothing and write no text of the submission's into the
// results they write themselves: what they say is their own words and numbers.
#include "grader/gradescope_bundle.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>

#include "assembler/source_files.h"
#include "grader/zip_writer.h"
#include "platform/process.h"

#ifndef ZELK_STATIC_GRADER_FROM_BIN
// The path from the running program's folder to the folder of the installed static grader; a build
// may define its own. For a program in /usr/bin the default leads to /usr/libexec/zelk.
#define ZELK_STATIC_GRADER_FROM_BIN "../libexec/zelk"
#endif

namespace zelk::grader {
namespace {

namespace fs = std::filesystem;

// The name looked for on disk; inside the archive the same program is stored under kGraderName.
constexpr std::string_view kStaticGraderName = "zelk-test-static";
// The names at the bundle's root that are its own.
constexpr std::string_view kSetupName = "setup.sh";
// This name and the next are also written out in the text of the scripts below, so a change here
// must be made there too.
constexpr std::string_view kRunName = "run_autograder";
constexpr std::string_view kGraderName = "zelk-test";
// The largest program the bundle takes as the grader: a static zelk-test is a few MiB.
constexpr std::uint64_t kMostGraderBytes = std::uint64_t{256} << 20;

// A name the archive holds as it is and every unzip puts where it says: relative, '/' between
// its parts, none of them empty, "." or "..", no backslash and no control byte.
bool IsArchiveName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  for (const char c : name) {
    // Where char is signed, the bytes of a UTF-8 name from 0x80 up would be negative, and without
    // the cast they would be refused as control bytes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') return false;
  }
  std::string_view rest = name;
  // Takes one part a turn: "in/x.in" gives "in", then "x.in". A name such as "in/" or "a//b"
  // yields an empty part and is refused. On the last part slash is npos, so substr takes all that
  // is left.
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

// A name the run script may give find's -name as it is, and its results' JSON may hold without
// escaping: letters, digits, '.', '_' and '-', not starting with '.' or '-'.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name.front() == '.' || name.front() == '-') return false;
  for (const char c : name) {
    // Leaves out '*', '?' and '[', which find's -name reads as a pattern, and the quote and
    // backslash, which have a meaning in JSON and in the shell. Plain ranges keep the answer free
    // of the locale.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

// `text` as one word of the shell, whatever it holds.
std::string ShellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    // Nothing can be escaped inside single quotes, so a quote ends the word, adds an escaped quote
    // and opens the word again: it's becomes 'it'\''s'.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Words for a read that failed, empty for one that did not. `most` must be the limit the read was
// given, since the message quotes it.
std::string ReadFailure(const assembler::BoundedRead& read, std::uint64_t most) {
  using Outcome = assembler::BoundedRead::Outcome;
  switch (read.What) {
    case Outcome::Read:
      return {};
    case Outcome::OpenFailed:
    case Outcome::ReadFailed:
      return assembler::IOFailure(read.Code);
    case Outcome::NotRegular:
      return "not a regular file";
    case Outcome::TooLarge:
      return "larger than " + std::to_string(most) + " bytes";
  }
  return {};
}

// Turns the platform's empty path into no value, which FindStaticGrader reports as a build that
// cannot make bundles.
std::optional<std::string> OwnProgram() {
  std::string self = platform::LinuxExecutablePath();
  if (self.empty()) return std::nullopt;
  return self;
}

// Goes from the last byte to the first, so the result does not depend on the host's byte order:
// the bytes 3E 00 give 62. A `count` above 8 would push the high bytes out of the value.
std::uint64_t Little(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

bool IsStaticLinuxProgram(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char header[64] = {};
  // A file that cannot be opened or is shorter than the 64-byte ELF header ends here.
  if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  // 64-bit, little-endian, an executable (or a position-independent one), for x86-64.
  constexpr std::uint64_t kExecutable = 2;
  constexpr std::uint64_t kShared = 3;
  constexpr std::uint64_t kX8664 = 62;
  constexpr std::uint64_t kInterpreter = 3;
  const std::uint64_t type = Little(header + 16, 2);
  // The magic is split in two literals because a hex escape takes in every hex digit that follows,
  // and the E of ELF is one.
  if (std::memcmp(header,
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      header[4] != 2 || header[5] != 1 || (type != kExecutable && type != kShared) ||
      Little(header + 18, 2) != kX8664) {
    return false;
  }
  // Where the program headers start, how large each one is and how many there are, all as the file
  // itself states them.
  const std::uint64_t table = Little(header + 32, 8);
  const std::uint64_t entrySize = Little(header + 54, 2);
  const std::uint64_t entries = Little(header + 56, 2);
  // An entry under 4 bytes could not hold the type read below, and with no entries the loop would
  // pass a file that has nothing to load.
  if (entrySize < 4 || entries == 0) return false;
  for (std::uint64_t i = 0; i < entries; ++i) {
    unsigned char type4[4] = {};
    // An entry begins with its type. With a table at 64 and entries of 56 bytes, entry 2 is read
    // at 176. An offset beyond the end makes the read fail, and the file is refused.
    file.seekg(static_cast<std::streamoff>(table + i * entrySize));
    if (!file.read(reinterpret_cast<char*>(type4), sizeof type4)) return false;
    if (Little(type4, 4) == kInterpreter) return false;
  }
  return true;
}

std::optional<std::string> FindStaticGrader(std::string& whyNot) {
  const std::optional<std::string> self = OwnProgram();
  if (!self) {
    whyNot = "a Gradescope bundle is made by the Linux build of zelk-test";
    return std::nullopt;
  }
  if (IsStaticLinuxProgram(*self)) return self;
  const fs::path folder = fs::path(*self).parent_path();
  // Tried in this order: the file beside this program first, then the installed one. Both must
  // pass the same test as this program did.
  const fs::path candidates[] = {folder / kStaticGraderName,
                                 folder / ZELK_STATIC_GRADER_FROM_BIN / kStaticGraderName};
  for (const fs::path& candidate : candidates) {
    if (IsStaticLinuxProgram(candidate.string())) return candidate.lexically_normal().string();
  }
  whyNot = "no statically linked zelk-test was found: '" + candidates[0].string() + "' and '" +
           candidates[1].lexically_normal().string() +
           "' are missing or not static (a sanitizer build makes none)";
  return std::nullopt;
}

std::variant<GradescopeBundle, std::string> PlanGradescopeBundle(const Suite& suite,
                                                                 const std::string& suitePath,
                                                                 const std::string& program) {
  if (!program.empty() && !IsPlainName(program)) {
    return "the program's name '" + program +
           "' is not a plain file name (letters, digits, '.', '_' and '-', not starting with '.' "
           "or '-')";
  }
  // The suite goes to the archive's root under its last path component alone. Grader stays empty
  // here and must be set before WriteGradescopeBundle reads from it.
  GradescopeBundle bundle{.Suite = {fs::path(suitePath).filename().string(), suitePath},
                          .CaseFiles = {},
                          .Program = program,
                          .Grader = {}};
  std::set<std::string> names{std::string(kSetupName), std::string(kRunName),
                              std::string(kGraderName)};
  // The root's names that are taken, and by what: a file may not stand where a folder does.
  const auto take = [&](const std::string& name, const std::string& what) -> std::string {
    if (!IsArchiveName(name)) return what + " has a name a zip cannot hold as it is";
    // Tests each leading folder of the name: "setup.sh/x.in" is refused because "setup.sh" is
    // already taken as a file.
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      if (names.count(name.substr(0, slash)) != 0) {
        return what + " would stand in the folder '" + name.substr(0, slash) +
               "', which is a file of the bundle";
      }
    }
    if (names.count(name) != 0) return what + " has the name of a file the bundle holds itself";
    names.insert(name);
    return {};
  };
  if (std::string problem = take(bundle.Suite.Name, "the suite '" + bundle.Suite.Name + "'");
      !problem.empty()) {
    return problem;
  }
  // By the names made absolute, ".." taken away: "in/../x.in" is "x.in", and so is
  // "../suite/x.in" for a suite in the folder "suite".
  const auto absolute = [](const std::string& path) {
    // With an error code, a failure to find the current folder does not throw; the path is then
    // used as given. The normalizing is on the text alone, so symbolic links are not followed.
    std::error_code error;
    const fs::path made = fs::absolute(path, error);
    return (error ? fs::path(path) : made).lexically_normal();
  };
  const fs::path folder = absolute(suitePath).parent_path();
  std::set<std::string> added;
  for (const Case& c : suite.Cases) {
    for (const std::string& file : c.FilesRead) {
      // For a suite in /c/suite, the file /c/suite/in/x.in becomes "in/x.in", while /c/other/x.in
      // becomes "../other/x.in" and is refused below. The result is empty when no relative path
      // exists.
      const fs::path relative = absolute(file).lexically_relative(folder);
      const std::string name = relative.generic_string();
      if (relative.empty() || relative.is_absolute() || name == ".." || name.starts_with("../")) {
        return "'" + file + "', which the case '" + c.Name +
               "' reads, lies outside the suite's folder: a bundle holds that folder alone";
      }
      // Several cases may read one file. The repeat must be skipped before `take`, which would
      // refuse it as a name already held. The suite itself is not in `added`, so a case that reads
      // it is still refused there.
      if (!added.insert(name).second) continue;
      if (std::string problem =
              take(name, "'" + file + "', which the case '" + c.Name + "' reads,");
          !problem.empty()) {
        return problem;
      }
      // Keeps the path as the case gave it, so a relative one is opened from the folder that is
      // current when the bundle is written.
      bundle.CaseFiles.push_back({name, file});
    }
  }
  return bundle;
}

std::string SetupScript() {
  // Under `set -e` a chmod of a missing file would end the script, hence the test before the
  // second one.
  return R"(#!/usr/bin/env bash
# Runs once, as the autograder's image is built. The grader is a static program that needs no
# package, so nothing is installed or downloaded: this only makes the files that run executable,
# in case the archive's modes were not kept.
set -eu
chmod 755 "/autograder/source/zelk-test" "/autograder/source/run_autograder"
if [ -f "/autograder/run_autograder" ]; then
  chmod 755 "/autograder/run_autograder"
fi
)";
}

std::string RunAutograderScript(const GradescopeBundle& bundle) {
  const std::string named = bundle.Program;
  // This text and the next are put unescaped inside double quotes in the shell and then in JSON.
  // They must hold no quote, backslash, dollar sign or backtick, which IsPlainName ensures for the
  // name.
  const std::string none =
      named.empty()
          ? "No program was found in the submission: submit one .zasm source or .zelk program "
            "file."
          : "No file named " + named +
                " was found in the submission: submit your program "
                "under that name.";
  const std::string several =
      named.empty()
          ? "The submission holds several programs (.zasm or .zelk files): submit "
            "only the one to grade."
          : "The submission holds several files named " + named + ": submit only the one to grade.";
  // Candidates are counted by one printed dot each, so a line end in a file name does not upset
  // the count. The old results are removed first, so the size test after the run sees only what
  // this run wrote. A status of 0 or 1 with results stands; anything else is replaced by a score
  // of 0. The "--" keeps a submitted name that starts with '-' from being read as an option.
  return R"(#!/bin/sh
# Grades the program in /autograder/submission by the suite beside this script's source and
# writes /autograder/results/results.json, always: when there is no program to grade, or the
# grader stops without its results, a results file with a score of 0 says why.
PATH="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
LC_ALL=C
export PATH LC_ALL

source_dir="/autograder/source"
submission="/autograder/submission"
results_dir="/autograder/results"
results="$results_dir/results.json"
suite="$source_dir/")" +
         ShellQuoted(bundle.Suite.Name) + R"(
# The name the program must have; when empty, the one .zasm or .zelk file of the submission.
program=)" +
         ShellQuoted(named) +
         R"(

# A results file of no score whose message is the argument: text of this script's own, which
# needs no escaping in JSON.
give_up() {
  printf '{"score": 0, "output": "%s", "tests": []}\n' "$1" >"$results"
}

# The files that may be the program, each given to find's action "$@"; the folders that an
# archiver or a repository adds are left out, and so are a Mac's "._" files.
candidates() {
  if [ -n "$program" ]; then
    find "$submission" \( -name "__MACOSX" -o -name ".git" \) -prune -o \
      -type f -name "$program" "$@"
  else
    find "$submission" \( -name "__MACOSX" -o -name ".git" \) -prune -o \
      -type f \( -name "*.zasm" -o -name "*.zelk" \) ! -name "._*" "$@"
  fi
}

mkdir -p "$results_dir"
rm -f "$results"
count=0
if [ -d "$submission" ]; then
  count=$(($(candidates -exec printf "." \; | wc -c)))
fi
if [ "$count" -eq 0 ]; then
  give_up ")" +
         none + R"("
  exit 0
fi
if [ "$count" -gt 1 ]; then
  give_up ")" +
         several + R"("
  exit 0
fi
# The one path, whatever bytes its name holds: the mark after it keeps its own line ends. It is
# graded from the submission's folder, so that the feedback names it as the student did.
path=$(candidates -exec printf "%s/" {} \;)
path=${path%/}

(cd "$submission" &&
  exec "$source_dir/zelk-test" --gradescope "$results" -- "$suite" "${path#"$submission/"}")
status=$?
if [ "$status" -gt 1 ] || [ ! -s "$results" ]; then
  give_up "The grader stopped (status $status) before it had graded the submission: please tell your instructor."
fi
exit 0
)";
}

std::optional<std::string> WriteGradescopeBundle(
    const GradescopeBundle& bundle, const std::function<void(const std::string&)>& write) {
  // A problem returns before Finish, so what has gone through `write` by then is not a complete
  // archive and the caller must not keep it.
  ZipWriter zip(write);
  const auto add = [&](const std::string& name, const std::string& data,
                       std::uint32_t mode) -> std::optional<std::string> {
    if (!zip.Add(name, data, mode)) return "the bundle would pass the 4 GiB a zip may hold";
    return std::nullopt;
  };
  const auto addFile = [&](const BundleFile& file, std::uint64_t most,
                           std::uint32_t mode) -> std::optional<std::string> {
    // Each file is held whole in memory while it is added, so `most` also bounds the memory it
    // takes.
    const assembler::BoundedRead read = assembler::ReadBoundedFile(file.Path, most);
    if (read.What != assembler::BoundedRead::Outcome::Read) {
      return "cannot read '" + file.Path + "': " + ReadFailure(read, most);
    }
    return add(file.Name, read.Text, mode);
  };
  if (auto problem = add(std::string(kSetupName), SetupScript(), 0755)) return problem;
  if (auto problem = add(std::string(kRunName), RunAutograderScript(bundle), 0755)) return problem;
  // The grader and both scripts get mode 0755 since they are executed; the suite and the case
  // files are only read and get 0644.
  if (auto problem = addFile({std::string(kGraderName), bundle.Grader}, kMostGraderBytes, 0755)) {
    return problem;
  }
  if (auto problem = addFile(bundle.Suite, kMostSuiteBytes, 0644)) return problem;
  for (const BundleFile& file : bundle.CaseFiles) {
    if (auto problem = addFile(file, kMostCaseFileBytes, 0644)) return problem;
  }
  // Reached only once every file has been added.
  zip.Finish();
  return std::nullopt;
}

}  // namespace zelk::grader

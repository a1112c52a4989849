// The tools' shared output writer: what stands at the target after a commit, a failure or none,
// and that no temporary file is left beside it either way.
#include "command_line/output_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace zelk::tools_test {
namespace {

namespace fs = std::filesystem;
using command_line::OutputFile;

// Each test works in a folder of its own under the system's temporary directory and takes an
// OutputFile through Open, Write, Commit and destruction. Afterwards it compares the target's
// bytes with what it expects and lists the names that start with a dot, which is how a leftover
// temporary file would show. A table covers success, failure and abandonment; further tests cover
// targets that are written straight through, symbolic links, and a process ended by a signal.
class OutputFileTest : public testing::Test {
 public:
  // The random number keeps test processes running at the same time out of each other's folders.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelk-output-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
  }
  // The error_code overload keeps a failed removal from throwing out of the teardown. A folder
  // that is already gone counts as no error.
  void TearDown() override {
    std::error_code error;
    fs::remove_all(dir_, error);
  }

  fs::path At(const std::string& name) const { return dir_ / name; }
  void Put(const std::string& name, const std::string& text) const {
    std::ofstream(At(name), std::ios::binary) << text;
  }
  // An absent file gives nullopt and an empty one gives "", so a row can tell a target never
  // created from one created with no bytes.
  std::optional<std::string> Read(const std::string& name) const {
    std::ifstream in(At(name), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // What a writer could have left: the folder's names that start with a dot.
  std::vector<std::string> Hidden() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.front() == '.') names.push_back(name);
    }
    return names;
  }

  fs::path dir_;
};

// How a writer's life ends.
enum class End { Commit, FailThenCommit, Dropped };

struct Row {
  const char* Name;
  std::function<void(const OutputFileTest&)> Before;  // what stands in the folder first
  const char* Target;
  End How;
  std::string Reason;                  // Commit's (or Open's) failure; empty when it works
  std::optional<std::string> Content;  // the target's bytes afterwards; none when absent
};

// Every row writes "new " and "bytes" as two pieces, so a partly written target would show as
// neither "old" nor "new bytes".
TEST_F(OutputFileTest, LeavesTheTargetWholeOrAsItWasAndNoTemporaryFile) {
  const auto nothing = [](const OutputFileTest&) {};
  const auto old = [](const OutputFileTest& t) { t.Put("out", "old"); };
  std::vector<Row> rows{
      {"a new file", nothing, "out", End::Commit, "", "new bytes"},
      {"a file replaced", old, "out", End::Commit, "", "new bytes"},
      {"a failed write", old, "out", End::FailThenCommit, std::strerror(EIO), "old"},
      {"no commit", old, "out", End::Dropped, "", "old"},
      {"a missing folder", nothing, "no/out", End::Commit, std::strerror(ENOENT), std::nullopt},
  };
#ifndef _WIN32
  // Windows words a failed rename in its own terms.
  rows.push_back({"a folder as the target",
                  [](const OutputFileTest& t) { fs::create_directory(t.At("out")); }, "out",
                  End::Commit, std::strerror(EISDIR), std::nullopt});
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // The framework prepares the fixture once per test, not per row. Without a new folder, the
    // "out" of one row would still stand when the next row begins.
    TearDown();
    SetUp();
    row.Before(*this);
    std::string reason;
    {
      // The inner block ends the writer's life before the checks below. The Dropped row depends on
      // it, since there only the destructor can clear up.
      OutputFile file(At(row.Target).string());
      EXPECT_TRUE(file.Renames());
      if (file.Open(reason)) {
        file.Write("new ");
        // The failure falls between two writes: neither the later Write nor Commit may forget it,
        // and Commit must report EIO's text.
        if (row.How == End::FailThenCommit) file.Fail(EIO);
        file.Write("bytes");
        if (row.How != End::Dropped) file.Commit(reason);
      }
    }
    EXPECT_EQ(reason, row.Reason);
    // A folder at the target is taken as no content without calling Read, because some platforms
    // let a stream open a folder.
    EXPECT_EQ(fs::is_directory(At(row.Target)) ? std::nullopt : Read(row.Target), row.Content);
    EXPECT_EQ(Hidden(), std::vector<std::string>{});
  }
}

TEST_F(OutputFileTest, StandardOutputAndDevicesAreWrittenThrough) {
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
#endif
  // The write is empty, so the "-" row adds nothing to the test run's own output.
  for (const std::string& name : {std::string("-"), device}) {
    SCOPED_TRACE(name);
    OutputFile file(name);
    EXPECT_FALSE(file.Renames());
    std::string reason;
    ASSERT_TRUE(file.Open(reason)) << reason;
    file.Write("");
    EXPECT_TRUE(file.Commit(reason)) << reason;
  }
}

#ifndef _WIN32
TEST_F(OutputFileTest, ALinkIsFollowedToTheFileItNamesAndALoopIsRefused) {
  Put("real", "old");
  // The link's text is relative, so it is resolved against the folder that holds the link and not
  // the working directory.
  fs::create_symlink("real", At("link"));
  fs::create_hard_link(At("real"), At("kept"));
  std::string reason;
  {
    OutputFile file(At("link").string());
    ASSERT_TRUE(file.Open(reason)) << reason;
    file.Write("new");
    ASSERT_TRUE(file.Commit(reason)) << reason;
  }
  EXPECT_TRUE(fs::is_symlink(At("link")));
  EXPECT_EQ(Read("real"), "new");
  // Renamed over, never written into: another name for the old file keeps it.
  EXPECT_EQ(Read("kept"), "old");

  // This link names itself, so following it never reaches a file.
  fs::create_symlink("loop", At("loop"));
  OutputFile loop(At("loop").string());
  EXPECT_FALSE(loop.Open(reason));
  EXPECT_EQ(reason, std::strerror(ELOOP));
  EXPECT_FALSE(loop.Commit(reason));
  EXPECT_EQ(Hidden(), std::vector<std::string>{});
}

// The signal is raised in a forked child, so that it ends the child while the parent lives on to
// inspect the folder.
TEST_F(OutputFileTest, AnEndingSignalRemovesTheTemporaryFile) {
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(number);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      OutputFile file(At("out").string());
      std::string reason;
      // _exit skips destructors, so nothing but the signal's handling can remove the temporary
      // file. Codes 3 and 4 tell a failed Open from a signal that did not end the child.
      if (!file.Open(reason)) ::_exit(3);
      file.Write("half");
      ::raise(number);
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must die of the signal itself. A handler that cleaned up and then exited normally
    // would fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << status;
    EXPECT_EQ(Hidden(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(At("out")));
  }
}
#endif

}  // namespace
}  // namespace zelk::tools_test

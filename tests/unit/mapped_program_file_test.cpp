// What only the live view has to get right: a read past a new end of the file, the signal
// handlers it borrows, and one view at a time.
#include "machine/mapped_program_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "failures/failures.h"
#include "machine/instruction.h"
#include "machine/program_file.h"
#include "platform/live_mapping.h"
#include "platform/text.h"
#include "test_fakes.h"

namespace zelk::machine {
namespace {

using platform::IOCode;

constexpr TZELKInstruction kMov{0xE4, 0x00, 42, 16};

class MappedProgramFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "zelk-mapped-XXXXXX";
    const int fd = ::mkstemp(path_.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    Write(std::vector<TZELKInstruction>(2000, kMov));  // 20000 bytes: several pages
    failures::SetPendingIOResult(IOCode::None);
  }
  void TearDown() override {
    failures::SetPendingIOResult(IOCode::None);
    ::unlink(path_.c_str());
  }

  void Write(const std::vector<TZELKInstruction>& records) {
    const std::vector<std::uint8_t> bytes = fakes::Bytes(records);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

  platform::File Open() {
    platform::File file;
    OpenProgramFile(platform::NarrowToWide(path_), file);
    EXPECT_EQ(failures::PendingIOResult(), IOCode::None);
    return file;
  }

  std::string path_;
};

struct Handlers {
  struct sigaction bus {
  }, io{};
  static Handlers Now() {
    Handlers h;
    ::sigaction(SIGBUS, nullptr, &h.bus);
    ::sigaction(SIGIO, nullptr, &h.io);
    return h;
  }
  bool operator==(const Handlers& o) const {
    return bus.sa_handler == o.bus.sa_handler && io.sa_handler == o.io.sa_handler;
  }
};

// The watch's signal held back while it lives, as a signal still on its way is.
class HeldChangeSignal {
 public:
  HeldChangeSignal() {
    sigset_t io;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    EXPECT_EQ(::sigprocmask(SIG_BLOCK, &io, &old_), 0);
  }
  HeldChangeSignal(const HeldChangeSignal&) = delete;
  HeldChangeSignal& operator=(const HeldChangeSignal&) = delete;
  ~HeldChangeSignal() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

TEST_F(MappedProgramFileTest, AReadPastANewEndIsAShortReadNotADeath) {
  MappedProgramFile file(Open());
  ASSERT_TRUE(file.HasView());
  EXPECT_FALSE(file.EndTest().AtEnd);  // takes in the size: 2000 records

  {
    // With the watch's signal held back, the view still believes the old size: the copy reads
    // a page that is past the end by now.
    HeldChangeSignal held;
    ASSERT_EQ(::truncate(path_.c_str(), 100), 0);
    file.SeekToRecord(1500);
    // The record is looked at, as the loop looks at it: a copy nobody reads is no read at all.
    EXPECT_EQ(file.ReadNextRecord(), TZELKInstruction{});
    EXPECT_EQ(failures::PendingIOResult(), IOCode::ShortRecord);
    failures::SetPendingIOResult(IOCode::None);
  }

  // The page of zeros does not outlive the shrinking: grown again, the file shows through.
  Write(std::vector<TZELKInstruction>(2000, TZELKInstruction{0xF0, 0xD0, 7, 9}));
  file.SeekToRecord(1500);
  EXPECT_FALSE(file.EndTest().AtEnd);
  EXPECT_EQ(file.ReadNextRecord(), (TZELKInstruction{0xF0, 0xD0, 7, 9}));
  EXPECT_EQ(failures::PendingIOResult(), IOCode::None);
  file.Close();
}

TEST_F(MappedProgramFileTest, AtTheCachedEndAGrowthIsSeenBeforeItsSignal) {
  MappedProgramFile file(Open());
  ASSERT_TRUE(file.HasView());
  EXPECT_FALSE(file.EndTest().AtEnd);  // takes in the size: 2000 records
  HeldChangeSignal held;               // the signal is on its way, not yet here
  std::vector<TZELKInstruction> grown(2001, kMov);
  grown.back() = TZELKInstruction{0x00, 0x00, 5, 0};
  Write(grown);
  file.SeekToRecord(2000);
  EXPECT_FALSE(file.EndTest().AtEnd) << "the reference finds the appended record";
  EXPECT_EQ(file.ReadNextRecord(), grown.back());
  EXPECT_EQ(failures::PendingIOResult(), IOCode::None);
  file.Close();  // the held signal comes, with the view gone
}

TEST_F(MappedProgramFileTest, ADeferredViewIsMadeAtItsCycleAndTheRunGoesOnWhereItWas) {
  std::vector<TZELKInstruction> records;
  for (std::uint32_t i = 0; i < 2000; ++i) records.push_back({0xE4, 0x00, i, 16});
  Write(records);
  MappedProgramFile file(Open(), 3);
  for (std::uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(file.HasView(), i >= 3) << "before end test " << i;  // made at the third
    const EndTestResult end = file.EndTest();
    EXPECT_EQ(end.Position, static_cast<std::int32_t>(i));
    EXPECT_FALSE(end.AtEnd);
    EXPECT_EQ(file.ReadNextRecord(), records[i]);
  }
  EXPECT_TRUE(file.HasView());
  // A change made on the positioned reads is seen on the view as well.
  records[1999] = TZELKInstruction{0x00, 0x00, 8, 0};
  Write(records);
  file.SeekToRecord(1999);
  EXPECT_FALSE(file.EndTest().AtEnd);
  EXPECT_EQ(file.ReadNextRecord(), records[1999]);
  EXPECT_TRUE(file.EndTest().AtEnd);
  EXPECT_EQ(failures::PendingIOResult(), IOCode::None);
  file.Close();
}

TEST_F(MappedProgramFileTest, TheCopyKeepsTheLastStretchesAndReadsADroppedOneAnew) {
  // Four 64 KiB stretches of records that each name their own index.
  std::vector<TZELKInstruction> records;
  for (std::uint32_t i = 0; i < 26215; ++i) records.push_back({0xE4, 0x00, i, 16});
  Write(records);
  MappedProgramFile file(Open(), 0, 2);
  ASSERT_TRUE(file.HasView());
  auto fetch = [&](std::uint32_t record) {
    file.SeekToRecord(static_cast<std::int32_t>(record));
    EXPECT_FALSE(file.EndTest().AtEnd);
    return file.ReadNextRecord();
  };
  for (const std::uint32_t record : {0u, 7000u, 13200u, 19700u, 26214u}) {
    EXPECT_EQ(fetch(record), records[record]) << record;
    EXPECT_LE(file.CopiedChunks(), 2u);
  }
  // Record 0's stretch has been dropped: it is read anew, as the file has it now.
  records[0] = TZELKInstruction{0xF0, 0x00, 5, 6};
  Write(records);
  EXPECT_EQ(fetch(0), records[0]);
  EXPECT_EQ(fetch(26214), records[26214]);
  EXPECT_EQ(failures::PendingIOResult(), IOCode::None);
  file.Close();
}

TEST_F(MappedProgramFileTest, TheViewSpansTheFileAndGrowsWithIt) {
  platform::File file = Open();
  platform::LiveMapping view;
  ASSERT_TRUE(view.Open(file));
  // What the file holds and some room: not the whole reach, which would count against a limit.
  EXPECT_GE(view.Length(), 20000);
  EXPECT_LT(view.Length(), platform::LiveMapping::kReach / 64);
  std::vector<TZELKInstruction> grown(400000, kMov);  // 4 MB: past the room
  grown.back() = TZELKInstruction{0xF4, 0xD0, 1, 2};
  Write(grown);
  const platform::Result<std::int64_t> size = view.Refresh();
  ASSERT_EQ(size.Code, IOCode::None);
  EXPECT_EQ(size.Value, 4000000);
  ASSERT_TRUE(view.IsOpen());
  ASSERT_GE(view.Length(), size.Value);
  EXPECT_EQ(DecodeInstruction(std::span<const std::uint8_t, RecordSize>(
                view.Bytes() + size.Value - 10, RecordSize)),
            grown.back());
  view.Close();
}

TEST_F(MappedProgramFileTest, LeavesTheSignalHandlersAsItFoundThem) {
  const Handlers before = Handlers::Now();
  {
    MappedProgramFile file(Open());
    ASSERT_TRUE(file.HasView());
    EXPECT_FALSE(Handlers::Now() == before);
    file.Close();
    EXPECT_TRUE(Handlers::Now() == before);
  }
  {
    // A run that ends in a failure closes through the destructor at the latest.
    MappedProgramFile file(Open());
    ASSERT_TRUE(file.HasView());
  }
  EXPECT_TRUE(Handlers::Now() == before);
}

TEST_F(MappedProgramFileTest, UnblocksItsSignalsWhileOpenAndLeavesTheMaskAsItFoundIt) {
  sigset_t both, old, now;
  sigemptyset(&both);
  sigaddset(&both, SIGIO);
  sigaddset(&both, SIGBUS);
  ASSERT_EQ(::sigprocmask(SIG_BLOCK, &both, &old), 0);
  {
    MappedProgramFile file(Open());
    ASSERT_TRUE(file.HasView());
    ::sigprocmask(SIG_BLOCK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGIO), 0);
    EXPECT_EQ(sigismember(&now, SIGBUS), 0);
    file.Close();
  }
  ::sigprocmask(SIG_BLOCK, nullptr, &now);
  EXPECT_EQ(sigismember(&now, SIGIO), 1);
  EXPECT_EQ(sigismember(&now, SIGBUS), 1);

  // One of them pending already would be taken for the view's own: no view then.
  ASSERT_EQ(::raise(SIGIO), 0);
  {
    MappedProgramFile file(Open());
    EXPECT_FALSE(file.HasView());
    EXPECT_EQ(file.ReadNextRecord(), kMov);
    file.Close();
  }
  const struct timespec none {};
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  EXPECT_EQ(::sigtimedwait(&io, nullptr, &none), SIGIO) << "still pending, as it was";
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

// The process's open inotify instances.
int WatchInstances() {
  int count = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  while (const dirent* entry = ::readdir(fds)) {
    std::array<char, 64> target{};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
    if (n > 0 &&
        std::string_view(target.data(), static_cast<std::size_t>(n)) == "anon_inode:inotify") {
      ++count;
    }
  }
  ::closedir(fds);
  return count;
}

TEST_F(MappedProgramFileTest, ViewsOneAfterAnotherShareOneWatchAndLeaveNoSignalBehind) {
  // The close of an instance waits for the kernel: a process that runs program after program
  // keeps one. The end of a view's watch signals too, also where the signal is blocked. (Counted
  // against the instances there are once a view has been made: the process may have inherited
  // some.)
  MappedProgramFile(Open()).Close();
  const int instances = WatchInstances();
  for (int i = 0; i < 3; ++i) {
    MappedProgramFile file(Open());
    ASSERT_TRUE(file.HasView());
    EXPECT_EQ(WatchInstances(), instances);
    HeldChangeSignal held;
    file.Close();
    sigset_t pending;
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGIO), 0) << "view " << i;
  }
  EXPECT_EQ(WatchInstances(), instances);
}

TEST_F(MappedProgramFileTest, AViewInAForkedProcessSignalsThatProcessAlone) {
  // The parent's kept watch instance comes with a fork: a child that watched through it would
  // send its changes' signals to the parent, whose SIGIO is at its default again (the end).
  MappedProgramFile(Open()).Close();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MappedProgramFile file(Open());
    if (!file.HasView()) ::_exit(2);
    Write(std::vector<TZELKInstruction>(10, kMov));
    ::usleep(200'000);  // the change's signal on its way, to whichever process owns the watch
    ::_exit(*file.ChangedFlag() != 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Still here: no signal of the child's came to this process.
  sigset_t pending;
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGIO), 0);
}

TEST_F(MappedProgramFileTest, ASecondViewIsRefusedAndTheFileReadByRequest) {
  MappedProgramFile first(Open());
  MappedProgramFile second(Open());
  EXPECT_TRUE(first.HasView());
  EXPECT_FALSE(second.HasView());
  EXPECT_FALSE(second.EndTest().AtEnd);
  EXPECT_EQ(second.ReadNextRecord(), kMov);
  EXPECT_EQ(second.RecordCount(), 2000);
  EXPECT_EQ(failures::PendingIOResult(), IOCode::None);
  second.Close();
  first.Close();
  MappedProgramFile third(Open());
  EXPECT_TRUE(third.HasView()) << "a closed view leaves room for the next";
  third.Close();
}

}  // namespace
}  // namespace zelk::machine

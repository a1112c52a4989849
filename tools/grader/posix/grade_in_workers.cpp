// The worker processes of zelk-test on POSIX, forked: each reads program numbers from its task
// pipe and writes each program's results to its result pipe, a length and the encoded bytes; the
// parent polls them.
#include "grader/grade_in_workers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

#include "grader/encode_result.h"
#include "platform/process.h"

namespace zelk::grader {
namespace {

// Each worker makes its temporary programs in a folder of its own, so that the workers do not
// queue on one folder's lock for every file made and removed. The folders are removed as the
// workers end, and by the parent when a signal ends it (the workers end with it): the slots are
// what its handler reads.
struct Slot {
  volatile pid_t Pid = -1;
  std::array<char, PATH_MAX> Folder{};
};
constexpr std::size_t kSlots = 1024;
// The programs a worker holds at once: the one in hand and the next.
constexpr std::size_t kAhead = 2;
// The results that wait for one before them to be handed over: no more than this many for each
// worker, and no new program is sent while their encoded bytes come to kWaitingBytes. A program
// that runs to its step limit takes as long as a hundred that pass: a window of a few programs
// a worker had the others idle behind it.
constexpr std::size_t kWaitingPerJob = 64;
constexpr std::size_t kWaitingBytes = std::size_t{16} << 20;
std::array<Slot, kSlots> slots;
constexpr std::array kEndingSignals{SIGTERM, SIGINT, SIGHUP, SIGQUIT};
// The actions the pool found, which a signal goes on to once the workers are gone: the process
// may have files of its own to remove.
std::array<struct sigaction, kEndingSignals.size()> actionsBefore{};

// Where the workers' folders go when TMPDIR names none. A case's program is a file made and
// removed at once: on a disk's file system that is a journal or bitmap update that the workers
// take in turn (an ext4 without a journal spent most of a class's time in its inode search), on
// a memory file system it is not. The system's folder in memory (Linux's /dev/shm) where it is
// large enough for any program a worker holds; otherwise /tmp.
std::string TemporaryRoot() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return tmp;
  constexpr std::uint64_t kMemoryRoom = std::uint64_t{1} << 30;
  std::string memory = platform::MemoryTemporaryFolder(kMemoryRoom);
  if (!memory.empty()) return memory;
  return "/tmp";
}

// The workers done with their programs and not yet gone: their end is the kernel's.
std::vector<pid_t> released;

// In a worker: its slot, whose folder it removes when its parent is gone, and that parent.
std::size_t ownSlot = 0;
pid_t parentPid = 0;

void EndWorker(int number) {
  ::rmdir(slots[ownSlot].Folder.data());
  ::signal(number, SIG_DFL);
  ::raise(number);
}

void EndWorkers(int number) {
  for (Slot& slot : slots) {
    const pid_t pid = slot.Pid;
    if (pid <= 0) continue;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::rmdir(slot.Folder.data());
  }
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (kEndingSignals[i] == number) ::sigaction(number, &actionsBefore[i], nullptr);
  }
  ::raise(number);
}

// Blocks the ending signals while the slots change.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : kEndingSignals) sigaddset(&set, number);
    ::sigprocmask(SIG_BLOCK, &set, &before_);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

struct Worker {
  std::size_t Slot = 0;
  pid_t Pid = -1;
  int Tasks = -1;    // the parent's end: program numbers, four bytes each
  int Results = -1;  // the parent's end: a length of eight bytes, then the encoded result
  std::deque<std::size_t> Sent;  // the programs sent and not yet answered, the first in hand
  std::string Received;
};

bool WriteAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, bytes, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

bool ReadAll(int fd, char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(fd, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::string LengthBytes(std::uint64_t length) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(length >> (8 * i));
  return bytes;
}

std::uint64_t LengthOf(const std::string& bytes) {
  std::uint64_t length = 0;
  for (int i = 0; i < 8; ++i)
    length |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return length;
}

// A worker with no program left removes its folder (empty: each program is removed once open)
// and closes what others wait on, its result pipe last, which tells the parent that it is done.
// What remains of its end is the kernel's, and may be slow (see ReapGradingWorkers): the parent
// writes its reports meanwhile, and a reader of the grader's output does not wait for it.
[[noreturn]] void EndOfTasks(int results) {
  ::close(STDOUT_FILENO);
  ::close(STDERR_FILENO);
  ::rmdir(slots[ownSlot].Folder.data());
  ::close(results);
  ::_exit(0);
}

// The worker's life, in the forked child: it never returns, and leaves with _exit so that no
// stdio buffer it inherited (a report's, the table's) is written twice.
[[noreturn]] void WorkerMain(const Suite& suite, const std::vector<std::string>& programs,
                             const std::vector<std::string>& includeDirs, int tasks, int results) {
  // A worker whose parent is gone has no one to report to: it ends with it, its folder removed
  // (a parent killed outright cannot remove it), where the system tells it of the parent's end.
  if (platform::SignalAtParentEnd(SIGUSR1, EndWorker) && ::getppid() != parentPid) {
    EndWorker(SIGUSR1);
  }
  for (;;) {
    std::uint32_t index = 0;
    char number[4];
    if (!ReadAll(tasks, number, sizeof number)) EndOfTasks(results);
    std::memcpy(&index, number, sizeof index);
    if (index >= programs.size()) ::_exit(3);
    std::string bytes;
    try {
      bytes = EncodeResult(
          GradeProgram(suite, programs[index], machine::FetchPolicy::Automatic, includeDirs));
    } catch (...) {
      ::_exit(4);
    }
    const std::string length = LengthBytes(bytes.size());
    if (!WriteAll(results, length.data(), length.size()) ||
        !WriteAll(results, bytes.data(), bytes.size())) {
      ::_exit(0);
    }
  }
}

// Why a worker that ended before it answered did: its wait status in words.
std::string Death(int status) {
  if (WIFSIGNALED(status)) {
    const int number = WTERMSIG(status);
    const char* name = ::strsignal(number);
    return "its grading was ended by signal " + std::to_string(number) +
           (name != nullptr ? " (" + std::string(name) + ")" : std::string());
  }
  if (WIFEXITED(status)) {
    return "its grading ended with status " + std::to_string(WEXITSTATUS(status));
  }
  return "its grading ended";
}

class Pool {
 public:
  Pool(const Suite& suite, const std::vector<std::string>& programs,
       const std::vector<std::string>& includeDirs)
      : suite_(suite), programs_(programs), includeDirs_(includeDirs) {
    ReapGradingWorkers();
    // A signal the grader was started to ignore stays ignored.
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      ::sigaction(kEndingSignals[i], nullptr, &actionsBefore[i]);
      if (actionsBefore[i].sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = EndWorkers;
      sigemptyset(&action.sa_mask);
      for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
      ::sigaction(kEndingSignals[i], &action, nullptr);
    }
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // A worker still grading is left only when grading stopped early (the parent failed): it is
  // killed and waited for. The others are all told at once that no program is left, and each is
  // done when it has closed its result pipe, its folder removed.
  ~Pool() {
    for (Worker& worker : workers_) {
      if (worker.Pid < 0) continue;
      if (!worker.Sent.empty()) {
        ::kill(worker.Pid, SIGKILL);
        Stop(worker);
      } else {
        ::close(worker.Tasks);
        worker.Tasks = -1;
      }
    }
    for (Worker& worker : workers_) Release(worker);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      ::sigaction(kEndingSignals[i], &actionsBefore[i], nullptr);
    }
  }

  // False when no worker could be made (no slot, folder, pipe or process left).
  bool Start() {
    std::size_t slot = 0;
    while (slot < workers_.size() + 1 && slot < kSlots) {
      bool taken = false;
      for (const Worker& other : workers_) taken = taken || other.Slot == slot;
      if (!taken) break;
      ++slot;
    }
    if (slot >= kSlots) return false;
    std::string folder = TemporaryRoot() + "/zelk-test-XXXXXX";
    if (folder.size() >= PATH_MAX || ::mkdtemp(folder.data()) == nullptr) return false;
    const SignalsHeld held;
    std::memcpy(slots[slot].Folder.data(), folder.c_str(), folder.size() + 1);
    int tasks[2];
    int results[2];
    if (::pipe(tasks) != 0) {
      ::rmdir(folder.c_str());
      return false;
    }
    if (::pipe(results) != 0) {
      ::close(tasks[0]);
      ::close(tasks[1]);
      ::rmdir(folder.c_str());
      return false;
    }
    parentPid = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The other workers' ends stay with the parent alone, so that a worker's death is seen
      // as the end of its pipe.
      for (const Worker& other : workers_) {
        ::close(other.Tasks);
        ::close(other.Results);
      }
      ::close(tasks[1]);
      ::close(results[0]);
      // The signals as the grader found them: the parent's handler and its hold are its own.
      sigset_t ending;
      sigemptyset(&ending);
      for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
        ::sigaction(kEndingSignals[i], &actionsBefore[i], nullptr);
        sigaddset(&ending, kEndingSignals[i]);
      }
      ::sigprocmask(SIG_UNBLOCK, &ending, nullptr);
      ownSlot = slot;
      ::setenv("TMPDIR", folder.c_str(), 1);
      WorkerMain(suite_, programs_, includeDirs_, tasks[0], results[1]);
    }
    ::close(tasks[0]);
    ::close(results[1]);
    if (pid < 0) {
      ::close(tasks[1]);
      ::close(results[0]);
      ::rmdir(folder.c_str());
      return false;
    }
    slots[slot].Pid = pid;
    Worker& worker = workers_.emplace_back();
    worker.Slot = slot;
    worker.Pid = pid;
    worker.Tasks = tasks[1];
    worker.Results = results[0];
    return true;
  }

  std::vector<Worker>& Workers() { return workers_; }

  // Sends the program to the worker; false when the worker is gone.
  static bool Send(Worker& worker, std::size_t index) {
    const auto number = static_cast<std::uint32_t>(index);
    char bytes[4];
    std::memcpy(bytes, &number, sizeof bytes);
    worker.Sent.push_back(index);
    return WriteAll(worker.Tasks, bytes, sizeof bytes);
  }

  // Reads what the worker has written: each result once whole, with its program's number. When
  // the pipe ends, the program in hand is not gradable and those not begun go to `unsent` (the
  // worker is waited for and forgotten).
  struct Answer {
    std::size_t Index = 0;
    ProgramResult Result;
    std::size_t Bytes = 0;  // its encoded size
  };
  std::vector<Answer> Receive(Worker& worker, std::deque<std::size_t>& unsent) {
    std::vector<Answer> results;
    char buffer[65536];
    ssize_t got = 0;
    do {
      got = ::read(worker.Results, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
      worker.Received.append(buffer, static_cast<std::size_t>(got));
      std::string_view rest(worker.Received);
      bool trusted = true;
      while (rest.size() >= 8) {
        const std::uint64_t length = LengthOf(std::string(rest.substr(0, 8)));
        if (rest.size() - 8 < length) break;
        std::optional<ProgramResult> result = DecodeResult(rest.substr(8, length));
        rest.remove_prefix(8 + length);
        // An answer not asked for, or bytes that are not one: the worker is not to be trusted.
        if (!result || worker.Sent.empty() || result->Program != programs_[worker.Sent.front()]) {
          trusted = false;
          break;
        }
        results.push_back({worker.Sent.front(), std::move(*result), length});
        worker.Sent.pop_front();
      }
      worker.Received.erase(0, worker.Received.size() - rest.size());
      if (trusted) return results;
      ::kill(worker.Pid, SIGKILL);
    }
    const int status = Stop(worker);
    if (!worker.Sent.empty()) {
      const std::size_t inHand = worker.Sent.front();
      results.push_back({inHand, NotGradableResult(suite_, programs_[inHand], Death(status)), 0});
      worker.Sent.pop_front();
      unsent.insert(unsent.end(), worker.Sent.begin(), worker.Sent.end());
      worker.Sent.clear();
    }
    return results;
  }

  // Closes the worker's pipes and waits for it; its wait status.
  static int Stop(Worker& worker) {
    if (worker.Pid < 0) return 0;
    ::close(worker.Tasks);
    ::close(worker.Results);
    int status = 0;
    const SignalsHeld held;
    while (::waitpid(worker.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A worker killed between making a temporary program and opening it leaves the file.
    std::error_code error;
    std::filesystem::remove_all(slots[worker.Slot].Folder.data(), error);
    slots[worker.Slot].Pid = -1;
    worker.Pid = -1;
    return status;
  }

  // Waits for an idle worker told that no program is left to close its result pipe, and leaves
  // its process to end meanwhile: ReapGradingWorkers waits for it.
  static void Release(Worker& worker) {
    if (worker.Pid < 0) return;
    char rest[512];
    for (;;) {
      const ssize_t got = ::read(worker.Results, rest, sizeof rest);
      if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    ::close(worker.Results);
    int status = 0;
    const SignalsHeld held;
    if (::waitpid(worker.Pid, &status, WNOHANG) == 0) released.push_back(worker.Pid);
    // The worker removed its folder; this one finds it gone, or whatever kept it from that.
    std::error_code error;
    std::filesystem::remove_all(slots[worker.Slot].Folder.data(), error);
    slots[worker.Slot].Pid = -1;
    worker.Pid = -1;
  }

  void Forget() {
    std::erase_if(workers_, [](const Worker& worker) { return worker.Pid < 0; });
  }

 private:
  const Suite& suite_;
  const std::vector<std::string>& programs_;
  const std::vector<std::string>& includeDirs_;
  std::vector<Worker> workers_;
};

}  // namespace

void ReapGradingWorkers() {
  for (const pid_t pid : released) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  released.clear();
}

void KeepTemporaryProgramsInMemory() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return;
  const std::string root = TemporaryRoot();
  if (root != "/tmp") ::setenv("TMPDIR", root.c_str(), 1);
}

void GradeInWorkers(const Suite& suite, const std::vector<std::string>& programs, unsigned jobs,
                    const std::vector<std::string>& includeDirs,
                    const std::function<void(const ProgramResult&)>& done) {
  const std::size_t window = kWaitingPerJob * jobs;
  Pool pool(suite, programs, includeDirs);
  // Results ahead of the next to hand over, with their encoded size.
  std::map<std::size_t, std::pair<ProgramResult, std::size_t>> waiting;
  std::size_t waitingBytes = 0;
  std::size_t next = 0;    // the next program to send
  std::size_t handed = 0;  // the results handed over
  const auto handOver = [&] {
    for (auto first = waiting.begin(); first != waiting.end() && first->first == handed;
         first = waiting.begin()) {
      const ProgramResult result = std::move(first->second.first);
      waitingBytes -= first->second.second;
      waiting.erase(first);
      ++handed;
      done(result);
    }
  };
  // Programs a worker that died had been sent and had not begun: they go first.
  std::deque<std::size_t> unsent;
  while (handed < programs.size()) {
    // Every worker is kept two programs ahead while there are enough, so that it never waits
    // for this process to answer; new workers are made while there are programs for them.
    for (;;) {
      const bool fresh =
          next < programs.size() && next < handed + window && waitingBytes < kWaitingBytes;
      if (unsent.empty() && !fresh) break;
      Worker* least = nullptr;
      for (Worker& worker : pool.Workers()) {
        if (least == nullptr || worker.Sent.size() < least->Sent.size()) least = &worker;
      }
      if ((least == nullptr || !least->Sent.empty()) && pool.Workers().size() < jobs &&
          pool.Start()) {
        least = &pool.Workers().back();
      }
      // Once no more programs are left than workers, a worker takes one at a time: the last
      // ones go to whichever worker is free first, not to the queue of one still busy.
      const std::size_t left = programs.size() - next + unsent.size();
      const std::size_t ahead = left > pool.Workers().size() ? kAhead : 1;
      if (least == nullptr || least->Sent.size() >= ahead) break;
      std::size_t index = 0;
      if (!unsent.empty()) {
        index = unsent.front();
        unsent.pop_front();
      } else {
        index = next++;
      }
      // A worker that is gone shows as the end of its results below.
      Pool::Send(*least, index);
    }
    if (pool.Workers().empty()) {
      // No process could be made: the rest are graded here, one at a time.
      std::size_t index = next;
      if (!unsent.empty()) {
        index = unsent.front();
        unsent.pop_front();
      } else if (next < programs.size()) {
        ++next;
      }
      if (index < programs.size()) {
        waiting.emplace(index, std::pair(GradeProgram(suite, programs[index],
                                                      machine::FetchPolicy::Automatic, includeDirs),
                                         std::size_t{0}));
      }
      handOver();
      continue;
    }
    std::vector<pollfd> watched;
    for (const Worker& worker : pool.Workers()) {
      if (!worker.Sent.empty()) watched.push_back(pollfd{worker.Results, POLLIN, 0});
    }
    if (watched.empty()) {
      handOver();
      continue;
    }
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    for (const pollfd& one : watched) {
      if (one.revents == 0) continue;
      for (Worker& worker : pool.Workers()) {
        if (worker.Results != one.fd || worker.Pid < 0) continue;
        for (Pool::Answer& answer : pool.Receive(worker, unsent)) {
          waitingBytes += answer.Bytes;
          waiting.emplace(answer.Index, std::pair(std::move(answer.Result), answer.Bytes));
        }
        break;
      }
    }
    pool.Forget();
    handOver();
  }
}

}  // namespace zelk::grader

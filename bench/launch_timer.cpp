// Wall time of short process starts, in microseconds, each program's runs interleaved round by
// round so that all meet the same load:
//   launch_timer prompt ROUNDS TEXT PROGRAM...   until TEXT has come out on a pseudo-terminal
//   launch_timer run ROUNDS INPUT PROGRAM...     a whole run, INPUT as standard input
// Prints one line per program: its times, in the order taken.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MicrosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

[[noreturn]] void Exec(const char* program) {
  execl(program, program, static_cast<char*>(nullptr));
  _exit(127);
}

// The time until the program's output on a terminal holds `text`; then the program is killed.
double TimePrompt(const char* program, const std::string& text) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) Fail("posix_openpt");
  const std::string slaveName = ptsname(master);
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    setsid();
    const int slave = open(slaveName.c_str(), O_RDWR);
    if (slave < 0) _exit(126);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(slave);
    close(master);
    Exec(program);
  }
  std::string seen;
  char buffer[256];
  while (seen.find(text) == std::string::npos) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  const double took = MicrosecondsSince(start);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(master);
  if (seen.find(text) == std::string::npos) {
    std::fprintf(stderr, "launch_timer: %s never wrote its prompt\n", program);
    std::exit(1);
  }
  return took;
}

// The time from the start of the program to its end, which must be a clean one.
double TimeRun(const char* program, const char* input) {
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    const int in = open(input, O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    Exec(program);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const double took = MicrosecondsSince(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "launch_timer: %s did not end cleanly\n", program);
    std::exit(1);
  }
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (std::strcmp(argv[1], "prompt") != 0 && std::strcmp(argv[1], "run") != 0)) {
    std::fprintf(stderr, "usage: launch_timer prompt|run ROUNDS TEXT|INPUT PROGRAM...\n");
    return 2;
  }
  const bool prompt = std::strcmp(argv[1], "prompt") == 0;
  const int rounds = std::atoi(argv[2]);
  const std::vector<const char*> programs(argv + 4, argv + argc);
  std::vector<std::vector<double>> times(programs.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < programs.size(); ++i) {
      times[i].push_back(prompt ? TimePrompt(programs[i], argv[3]) : TimeRun(programs[i], argv[3]));
    }
  }
  for (const std::vector<double>& line : times) {
    for (std::size_t i = 0; i < line.size(); ++i) std::printf(i ? " %.1f" : "%.1f", line[i]);
    std::printf("\n");
  }
  return 0;
}

// The worker threads of zelk-test on Windows, which holds no live view of the program files to
// keep apart: each grades the program it takes in this process.
#include "grader/grade_in_workers.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace zelk::grader {

// Programs are taken in turn by N threads; each result is handed to `done` in the programs'
// order, on this thread, and dropped then. Workers stay within a window of the next result to
// hand over, so that a slow program holds back only so many results behind it.
void GradeInWorkers(const Suite& suite, const std::vector<std::string>& programs, unsigned jobs,
                    const std::vector<std::string>& includeDirs,
                    const std::function<void(const ProgramResult&)>& done) {
  const std::size_t window = std::size_t{4} * jobs;
  std::vector<std::optional<ProgramResult>> results(programs.size());
  std::mutex lock;
  std::condition_variable changed;
  std::size_t next = 0;
  std::size_t handed = 0;
  bool stop = false;
  std::exception_ptr lost;
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < jobs; ++w) {
    workers.emplace_back([&] {
      try {
        for (;;) {
          std::size_t i = 0;
          {
            std::unique_lock<std::mutex> held(lock);
            changed.wait(held,
                         [&] { return stop || next >= programs.size() || next < handed + window; });
            if (stop || next >= programs.size()) return;
            i = next++;
          }
          ProgramResult result =
              GradeProgram(suite, programs[i], machine::FetchPolicy::ReadAt, includeDirs);
          const std::lock_guard<std::mutex> held(lock);
          results[i] = std::move(result);
          changed.notify_all();
        }
      } catch (...) {
        const std::lock_guard<std::mutex> held(lock);
        if (!lost) lost = std::current_exception();
        stop = true;
        changed.notify_all();
      }
    });
  }
  const auto finish = [&] {
    {
      const std::lock_guard<std::mutex> held(lock);
      stop = true;
      changed.notify_all();
    }
    for (std::thread& worker : workers) worker.join();
  };
  try {
    for (std::size_t i = 0; i < programs.size(); ++i) {
      std::optional<ProgramResult> result;
      {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [&] { return stop || results[i].has_value(); });
        if (!results[i]) break;
        result = std::move(results[i]);
        results[i].reset();
        handed = i + 1;
        changed.notify_all();
      }
      done(*result);
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  if (lost) std::rethrow_exception(lost);
}

// The threads are joined before GradeInWorkers returns: none is left ending.
void ReapGradingWorkers() {}

// Windows has no folder in memory: TMPDIR (or the system's folder) as it is.
void KeepTemporaryProgramsInMemory() {}

}  // namespace zelk::grader

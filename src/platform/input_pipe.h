// A one-way pipe by name from another process of the same user to this one: what a terminal
// that the debugger had started sends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/io_code.h"

namespace zelk::platform {

class InputPipe {
 public:
  // A new pipe that only this user can open for writing; none with the reason when the system
  // gives none.
  static Result<std::shared_ptr<InputPipe>> Create();
  ~InputPipe();
  InputPipe(const InputPipe&) = delete;
  InputPipe& operator=(const InputPipe&) = delete;

  // What the writer opens, in the narrow text of the platform.
  const std::string& Name() const { return name_; }
  // No writer can open it from now on; one that has, goes on. A reader that still waits for a
  // writer may wait for good.
  void Discard();
  // Waits for the writer, then reads up to `size` bytes of what it sends; 0 once it has closed
  // its end. For one reader thread.
  Result<std::size_t> Read(std::uint8_t* buffer, std::size_t size);

 private:
  InputPipe() = default;

  std::string name_;
  std::string folder_;  // POSIX: the private folder that holds the pipe
  std::intptr_t handle_ = -1;
  bool connected_ = false;
};

// The writer's side of an input pipe.
class PipeWriter {
 public:
  // The pipe of that name, opened for writing. Nothing else is written: a name that is no pipe
  // (a regular file, a device) gives no writer and no code, and is left as it was.
  static Result<std::unique_ptr<PipeWriter>> Open(const std::string& pipeName);
  ~PipeWriter();
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

  // Writes all the bytes or fails.
  IOCode Write(const std::uint8_t* bytes, std::size_t size);

 private:
  explicit PipeWriter(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

}  // namespace zelk::platform

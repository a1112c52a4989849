// A console device over memory: reads deliver a case's input and then the end of the data, and
// writes are kept, so that a run's console is a string in and a string out.
#pragma once

#include <algorithm>
#include <string>

#include "host/console_device.h"

namespace zelk::grader {

class MemoryConsoleDevice final : public host::ConsoleDevice {
 public:
  explicit MemoryConsoleDevice(std::string input) : input_(std::move(input)) {}

  bool InputAvailable() override { return true; }
  bool OutputAvailable() override { return true; }

  platform::Result<std::size_t> Read(std::uint8_t* buffer, std::size_t size) override {
    const std::size_t count = std::min(size, input_.size() - read_);
    std::copy_n(input_.data() + read_, count, reinterpret_cast<char*>(buffer));
    read_ += count;
    return {count};
  }

  platform::IOCode Write(const std::uint8_t* bytes, std::size_t size) override {
    written_.append(reinterpret_cast<const char*>(bytes), size);
    return platform::IOCode::None;
  }

  // Output kept in blocks, as to a file.
  platform::Result<platform::OutputKind> QueryOutput() override {
    return {platform::OutputKind::FileOrPipe};
  }

  const std::string& Written() const { return written_; }

 private:
  std::string input_;
  std::size_t read_ = 0;
  std::string written_;
};

}  // namespace zelk::grader

// Line reading and buffered writing on the console streams.
#include "host/console_channel.h"

#include <algorithm>
#include <cstring>

#include "host/failures.h"
#include "platform/process.h"

namespace zelk::host {
namespace {

constexpr std::uint8_t kLF = 10;
constexpr std::uint8_t kCR = 13;
constexpr std::uint8_t kEndOfDataMark = 26;

// The I/O layer's own codes for streams that cannot be opened.
constexpr std::int32_t kInputNotOpen = 104;
constexpr std::int32_t kOutputNotOpen = 105;

}  // namespace

bool SystemConsoleDevice::InputAvailable() {
  return !platform::WasClosedAtStart(platform::StandardStream::Input);
}
bool SystemConsoleDevice::OutputAvailable() {
  return !platform::WasClosedAtStart(platform::StandardStream::Output);
}
platform::ReadResult SystemConsoleDevice::Read(std::uint8_t* buffer, std::size_t size) {
  return platform::ReadStandardInput(buffer, size);
}
int SystemConsoleDevice::Write(const std::uint8_t* bytes, std::size_t size) {
  return platform::WriteStandardOutput(bytes, size);
}
platform::OutputKind SystemConsoleDevice::QueryOutput() { return platform::QueryStandardOutput(); }

int ConsoleChannel::PeekInput(bool& ended) {
  if (ended) return kEndOfData;
  if (inputPos_ == inputLength_) {
    // Once the data has ended, this read asks the device no more; the next read asks anew.
    ended = true;
    if (!device_.InputAvailable()) {
      SetPendingIOResult(kInputNotOpen);
      return kEndOfData;
    }
    const platform::ReadResult got = device_.Read(input_.data(), input_.size());
    if (got.Error != 0) {
      SetPendingIOResult(got.Error);
      return kEndOfData;
    }
    if (got.Count == 0) return kEndOfData;
    inputPos_ = 0;
    inputLength_ = got.Count;
    ended = false;
  }
  return input_[inputPos_];
}

std::string ConsoleChannel::ReadConsoleLine() {
  return GuardMemory([&] {
    std::string text;
    bool ended = false;
    // Text phase. A CR is never part of the text: before LF it belongs to the line end, before
    // any other byte it is dropped.
    for (;;) {
      const int c = PeekInput(ended);
      if (c == kEndOfData || c == kLF) break;
      ++inputPos_;
      if (c == kEndOfDataMark) break;
      if (c != kCR) text.push_back(static_cast<char>(c));
    }
    // Skip phase: the rest of the line through its LF. A byte 26 stays for the next read.
    for (;;) {
      const int c = PeekInput(ended);
      if (c == kEndOfData || c == kEndOfDataMark) break;
      ++inputPos_;
      if (c == kLF) break;
    }
    return text;
  });
}

bool ConsoleChannel::OpenOutput() {
  if (outputOpen_) return true;
  if (!device_.OutputAvailable()) return false;
  const platform::OutputKind kind = device_.QueryOutput();
  if (kind.Error != 0) return false;
  outputOpen_ = true;
  outputIsCharacterDevice_ = kind.IsCharacterDevice;
  return true;
}

bool ConsoleChannel::FlushOutput() {
  if (outputLength_ == 0) return true;
  const int error = device_.Write(output_.data(), outputLength_);
  // Refused bytes are lost, not retried.
  outputLength_ = 0;
  if (error == 0) return true;
  SetPendingIOResult(error);
  return false;
}

bool ConsoleChannel::Put(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(output_.size() - outputLength_, bytes.size());
    std::memcpy(output_.data() + outputLength_, bytes.data(), n);
    outputLength_ += n;
    bytes.remove_prefix(n);
    // The rest of a refused write is discarded with the buffer.
    if (outputLength_ == output_.size() && !FlushOutput()) return false;
  }
  return true;
}

void ConsoleChannel::WriteConsoleText(std::string_view text) {
  if (!OpenOutput()) return SetPendingIOResult(kOutputNotOpen);
  if (Put(text) && outputIsCharacterDevice_) FlushOutput();
}

void ConsoleChannel::WriteConsoleLine(std::string_view text) {
  if (!OpenOutput()) return SetPendingIOResult(kOutputNotOpen);
  if (Put(text) && Put("\r\n") && outputIsCharacterDevice_) FlushOutput();
}

void ConsoleChannel::FlushAtExit() {
  // At process end there is nobody left to tell of a refused write.
  const std::int32_t pending = PendingIOResult();
  FlushOutput();
  SetPendingIOResult(pending);
}

}  // namespace zelk::host

// Line reading and buffered writing on the console streams.
#include "host/console_channel.h"

#include <algorithm>
#include <cstring>

#include "failures/failures.h"

namespace zelk::host {
namespace {

constexpr std::uint8_t kLF = 10;
constexpr std::uint8_t kCR = 13;
constexpr std::uint8_t kEndOfDataMark = 26;

using failures::SetPendingIOResult;
using platform::IOCode;

}  // namespace

int ConsoleChannel::PeekInput(bool& ended) {
  if (ended) return kEndOfData;
  if (inputPos_ == inputLength_) {
    // Once the data has ended, this read asks the device no more; the next read asks anew.
    ended = true;
    if (!device_.InputAvailable()) {
      SetPendingIOResult(IOCode::InputNotOpen);
      return kEndOfData;
    }
    const platform::Result<std::size_t> got = device_.Read(input_.data(), input_.size());
    if (got.Code != IOCode::None) {
      SetPendingIOResult(got.Code);
      return kEndOfData;
    }
    if (got.Value == 0) return kEndOfData;
    inputPos_ = 0;
    inputLength_ = got.Value;
    ended = false;
  }
  return input_[inputPos_];
}

std::string ConsoleChannel::ReadConsoleLine() {
  return failures::GuardMemory([&] {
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
  const platform::Result<platform::OutputKind> kind = device_.QueryOutput();
  if (kind.Code != IOCode::None) return false;
  outputOpen_ = true;
  outputIsCharacterDevice_ = kind.Value == platform::OutputKind::CharacterDevice;
  return true;
}

bool ConsoleChannel::FlushOutput() {
  if (outputLength_ == 0) return true;
  const IOCode error = device_.Write(output_.data(), outputLength_);
  // Refused bytes are lost, not retried.
  outputLength_ = 0;
  if (error == IOCode::None) return true;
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
  if (!OpenOutput()) return SetPendingIOResult(IOCode::OutputNotOpen);
  if (Put(text) && outputIsCharacterDevice_) FlushOutput();
}

void ConsoleChannel::WriteConsoleLine(std::string_view text) {
  if (!OpenOutput()) return SetPendingIOResult(IOCode::OutputNotOpen);
  if (Put(text) && Put("\r\n") && outputIsCharacterDevice_) FlushOutput();
}

void ConsoleChannel::Flush() { FlushOutput(); }

}  // namespace zelk::host

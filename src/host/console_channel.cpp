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

bool ConsoleChannel::FillInput(bool& ended) {
  if (inputPos_ < inputLength_) return true;
  if (ended) return false;
  // Once the data has ended, this read asks the device no more; the next read asks anew.
  ended = true;
  if (!device_.InputAvailable()) {
    SetPendingIOResult(IOCode::InputNotOpen);
    return false;
  }
  const platform::Result<std::size_t> got = device_.Read(input_.data(), input_.size());
  if (got.Code != IOCode::None) {
    SetPendingIOResult(got.Code);
    return false;
  }
  if (got.Value == 0) return false;
  inputPos_ = 0;
  inputLength_ = got.Value;
  ended = false;
  return true;
}

std::string ConsoleChannel::ReadConsoleLine() {
  return failures::GuardMemory([&] {
    std::string text;
    bool ended = false;
    // Text phase, a run of buffered bytes at a time: up to the LF, which is left for the skip
    // phase, or the byte 26, which is consumed. A CR is never part of the text: before LF it
    // belongs to the line end, before any other byte it is dropped.
    while (FillInput(ended)) {
      const std::uint8_t* const begin = input_.data() + inputPos_;
      const std::uint8_t* const end = input_.data() + inputLength_;
      const auto* lf = static_cast<const std::uint8_t*>(std::memchr(begin, kLF, end - begin));
      const std::uint8_t* stop = lf ? lf : end;
      const auto* mark =
          static_cast<const std::uint8_t*>(std::memchr(begin, kEndOfDataMark, stop - begin));
      if (mark) stop = mark;
      for (const std::uint8_t* at = begin; at != stop;) {
        const auto* cr = static_cast<const std::uint8_t*>(std::memchr(at, kCR, stop - at));
        const std::uint8_t* const runEnd = cr ? cr : stop;
        text.append(reinterpret_cast<const char*>(at), runEnd - at);
        at = cr ? cr + 1 : stop;
      }
      inputPos_ = static_cast<std::size_t>(stop - input_.data());
      if (mark) {
        ++inputPos_;
        break;
      }
      if (lf) break;
    }
    // Skip phase: the rest of the line through its LF. A byte 26 stays for the next read.
    while (FillInput(ended)) {
      const std::uint8_t* const begin = input_.data() + inputPos_;
      const std::uint8_t* const end = input_.data() + inputLength_;
      const auto* lf = static_cast<const std::uint8_t*>(std::memchr(begin, kLF, end - begin));
      const std::uint8_t* const stop = lf ? lf : end;
      const auto* mark =
          static_cast<const std::uint8_t*>(std::memchr(begin, kEndOfDataMark, stop - begin));
      if (mark) {
        inputPos_ = static_cast<std::size_t>(mark - input_.data());
        break;
      }
      inputPos_ = static_cast<std::size_t>(stop - input_.data());
      if (lf) {
        ++inputPos_;
        break;
      }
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
  // The common case: bytes that leave the buffer short of full are only copied.
  if (bytes.size() < output_.size() - outputLength_) {
    std::memcpy(output_.data() + outputLength_, bytes.data(), bytes.size());
    outputLength_ += bytes.size();
    return true;
  }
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
  if (!outputOpen_ && !OpenOutput()) return SetPendingIOResult(IOCode::OutputNotOpen);
  if (Put(text) && outputIsCharacterDevice_) FlushOutput();
}

void ConsoleChannel::WriteConsoleLine(std::string_view text) {
  if (!outputOpen_ && !OpenOutput()) return SetPendingIOResult(IOCode::OutputNotOpen);
  if (Put(text) && Put("\r\n") && outputIsCharacterDevice_) FlushOutput();
}

void ConsoleChannel::Flush() { FlushOutput(); }

}  // namespace zelk::host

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

ConsoleChannel::Fill ConsoleChannel::FillInput() {
  if (inputPos_ < inputLength_) return Fill::Filled;
  if (ended_) return Fill::Ended;
  // Once the data has ended, this read asks the device no more; the next read asks anew.
  if (!device_.InputAvailable()) {
    ended_ = true;
    SetPendingIOResult(IOCode::InputNotOpen);
    return Fill::Ended;
  }
  if (!device_.HasInput()) return Fill::NotYet;
  ended_ = true;
  const platform::Result<std::size_t> got = device_.Read(input_.data(), input_.size());
  if (got.Code != IOCode::None) {
    SetPendingIOResult(got.Code);
    return Fill::Ended;
  }
  if (got.Value == 0) return Fill::Ended;
  inputPos_ = 0;
  inputLength_ = got.Value;
  ended_ = false;
  return Fill::Filled;
}

// The text, a run of buffered bytes at a time: up to the LF, which is left for the skip phase,
// or the byte 26, which is consumed. A CR is never part of the text: before LF it belongs to the
// line end, before any other byte it is dropped.
void ConsoleChannel::ScanText() {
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
    line_.append(reinterpret_cast<const char*>(at), runEnd - at);
    at = cr ? cr + 1 : stop;
  }
  inputPos_ = static_cast<std::size_t>(stop - input_.data());
  if (mark) {
    ++inputPos_;
    phase_ = LinePhase::Skip;
  } else if (lf) {
    phase_ = LinePhase::Skip;
  }
}

// The rest of the line through its LF. A byte 26 stays for the next read.
void ConsoleChannel::ScanSkip() {
  const std::uint8_t* const begin = input_.data() + inputPos_;
  const std::uint8_t* const end = input_.data() + inputLength_;
  const auto* lf = static_cast<const std::uint8_t*>(std::memchr(begin, kLF, end - begin));
  const std::uint8_t* const stop = lf ? lf : end;
  const auto* mark =
      static_cast<const std::uint8_t*>(std::memchr(begin, kEndOfDataMark, stop - begin));
  if (mark) {
    inputPos_ = static_cast<std::size_t>(mark - input_.data());
    phase_ = LinePhase::Whole;
    return;
  }
  inputPos_ = static_cast<std::size_t>(stop - input_.data());
  if (lf) {
    ++inputPos_;
    phase_ = LinePhase::Whole;
  }
}

bool ConsoleChannel::AdvanceLine() {
  // A line that gave up for want of memory is dropped with what it had read, as a line that
  // ended with its read would be.
  try {
    return failures::GuardMemory([&] {
      if (phase_ == LinePhase::Taken) {
        line_.clear();
        ended_ = false;
        phase_ = LinePhase::Text;
      }
      while (phase_ != LinePhase::Whole) {
        const Fill fill = FillInput();
        if (fill == Fill::NotYet) return false;
        if (fill == Fill::Ended) {
          phase_ = LinePhase::Whole;
          break;
        }
        if (phase_ == LinePhase::Text) {
          ScanText();
        } else {
          ScanSkip();
        }
      }
      return true;
    });
  } catch (...) {
    phase_ = LinePhase::Taken;
    throw;
  }
}

std::optional<std::string_view> ConsoleChannel::ReadConsoleLine() {
  if (!AdvanceLine()) return std::nullopt;
  phase_ = LinePhase::Taken;
  return std::string_view(line_);
}

bool ConsoleChannel::ConsoleLineReady() { return device_.WaitsForInput() || AdvanceLine(); }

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

bool ConsoleChannel::PutCells(const std::uint32_t* cells, std::size_t count) {
  std::size_t i = 0;
  for (;;) {
    // A run of ASCII cells goes straight into the buffer: the common text.
    std::uint8_t* out = output_.data() + outputLength_;
    std::uint8_t* const full = output_.data() + output_.size();
    for (; i < count && out != full; ++i, ++out) {
      const std::uint32_t cell = cells[i];
      if (cell == 0 || (cell & 0xFF80u) != 0) break;
      *out = static_cast<std::uint8_t>(cell);
    }
    outputLength_ = static_cast<std::size_t>(out - output_.data());
    if (out == full) {
      // The rest of a refused write is discarded with the buffer.
      if (!FlushOutput()) return false;
      continue;
    }
    if (i == count || cells[i] == 0) return true;
    std::string bytes;
    machine::AppendCellCharacter(bytes, cells[i++]);
    if (!Put(bytes)) return false;
  }
}

void ConsoleChannel::Finish(bool written) {
  if (written && outputIsCharacterDevice_) FlushOutput();
}

void ConsoleChannel::WriteConsoleText(std::string_view text) {
  if (!outputOpen_ && !OpenOutput()) return SetPendingIOResult(IOCode::OutputNotOpen);
  Finish(Put(text));
}

void ConsoleChannel::WriteConsoleLine(std::string_view text) {
  if (!outputOpen_ && !OpenOutput()) return SetPendingIOResult(IOCode::OutputNotOpen);
  Finish(Put(text) && Put("\r\n"));
}

void ConsoleChannel::WriteConsoleCells(const std::uint32_t* cells, std::size_t count,
                                       bool lineEnd) {
  if (!outputOpen_ && !OpenOutput()) return SetPendingIOResult(IOCode::OutputNotOpen);
  Finish(PutCells(cells, count) && (!lineEnd || Put("\r\n")));
}

void ConsoleChannel::Flush() { FlushOutput(); }

}  // namespace zelk::host

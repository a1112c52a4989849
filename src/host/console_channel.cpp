// Line reading and buffered writing on the console streams.
#include "host/console_channel.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "failures/failures.h"

namespace zelk::host {
namespace {

constexpr std::uint8_t kLF = 10;
constexpr std::uint8_t kCR = 13;
constexpr std::uint8_t kEndOfDataMark = 26;

using failures::SetPendingIOResult;
using platform::IOCode;

// The offset in [begin, end) of its first LF, CR or byte 26: the bytes that end or bend a line;
// end - begin where there is none. The 15 bytes after `end` may be loaded: they count for nothing.
std::size_t FindLineByte(const std::uint8_t* begin, const std::uint8_t* end) {
  const std::uint8_t* at = begin;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLF));
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCR));
  const __m128i mark = _mm_set1_epi8(static_cast<char>(kEndOfDataMark));
  for (; at < end; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    auto found = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)),
                     _mm_cmpeq_epi8(bytes, mark))));
    if (end - at < 16) found &= (1u << (end - at)) - 1;
    if (found != 0) return static_cast<std::size_t>(at - begin) + std::countr_zero(found);
  }
  return static_cast<std::size_t>(end - begin);
#else
  for (; at != end; ++at) {
    if (*at == kLF || *at == kCR || *at == kEndOfDataMark) break;
  }
  return static_cast<std::size_t>(at - begin);
#endif
}

// Copies the run of cells from `cells`, at most `limit`, whose characters are ASCII and not 0,
// to `out`, a byte each, and returns its length. Inlined into the common text's road.
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline std::size_t
CopyAsciiRun(const std::uint32_t* cells, std::size_t limit, std::uint8_t* out) {
  std::size_t n = 0;
#if defined(__SSE2__)
  // Eight cells a step, narrowed by two packs that saturate: a cell from 1 to 127 stays itself,
  // any other becomes 0 or a byte from 128 on, so the run is the bytes that are positive.
  const __m128i zero = _mm_setzero_si128();
  for (; n + 8 <= limit; n += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + n));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + n + 4));
    const __m128i words = _mm_packs_epi32(a, b);
    const __m128i bytes = _mm_packus_epi16(words, words);
    // All eight bytes go out; those past the run are not counted.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n), bytes);
    const auto lanes =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, zero))) & 0xFFu;
    if (lanes != 0xFFu) return n + static_cast<std::size_t>(std::countr_one(lanes));
  }
#else
  if constexpr (std::endian::native == std::endian::little) {
    // Four cells a step: a cell from 1 to 127 has no bit above the seventh, and neither has
    // itself less one; a 0 less one borrows all of them.
    constexpr std::uint64_t kHigh = 0xFFFFFF80FFFFFF80u;
    constexpr std::uint64_t kOnes = 0x0000000100000001u;
    for (; n + 4 <= limit; n += 4) {
      std::uint64_t a;
      std::uint64_t b;
      std::memcpy(&a, cells + n, sizeof a);
      std::memcpy(&b, cells + n + 2, sizeof b);
      if (((a | (a - kOnes) | b | (b - kOnes)) & kHigh) != 0) break;
      const auto four = static_cast<std::uint32_t>((a & 0xFF) | ((a >> 24) & 0xFF00) |
                                                   ((b & 0xFF) << 16) | ((b >> 8) & 0xFF000000));
      std::memcpy(out + n, &four, sizeof four);
    }
  }
#endif
  for (; n < limit && cells[n] - 1u < 0x7Fu; ++n) out[n] = static_cast<std::uint8_t>(cells[n]);
  return n;
}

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
  const platform::Result<std::size_t> got = device_.Read(input_.data(), ConsoleBufferSize);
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

// A run of buffered bytes of the line under way. In its text: up to the LF, which is left for
// the skip phase, or the byte 26, which is consumed; a CR is never part of the text (before LF it
// belongs to the line end, before any other byte it is dropped). In the skip phase: the rest of
// the line through its LF; a byte 26 stays for the next read.
void ConsoleChannel::ScanLine() {
  const bool text = phase_ == LinePhase::Text;
  const std::uint8_t* at = input_.data() + inputPos_;
  const std::uint8_t* const end = input_.data() + inputLength_;
  for (;;) {
    const std::uint8_t* const stop = at + FindLineByte(at, end);
    if (text) line_.append(reinterpret_cast<const char*>(at), static_cast<std::size_t>(stop - at));
    inputPos_ = static_cast<std::size_t>(stop - input_.data());
    if (stop == end) return;
    if (*stop == kCR) {
      at = stop + 1;
      continue;
    }
    if (*stop == (text ? kEndOfDataMark : kLF)) ++inputPos_;
    phase_ = text ? LinePhase::Skip : LinePhase::Whole;
    return;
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
        ScanLine();
      }
      return true;
    });
  } catch (...) {
    phase_ = LinePhase::Taken;
    throw;
  }
}

std::optional<std::string_view> ConsoleChannel::ReadConsoleLine() {
  // The common line: whole in the buffer, ended by a bare LF, and given where it lies there
  // (no read comes before the next call).
  if (phase_ == LinePhase::Taken && inputPos_ < inputLength_) {
    const std::uint8_t* const begin = input_.data() + inputPos_;
    const std::size_t length = FindLineByte(begin, input_.data() + inputLength_);
    if (inputPos_ + length < inputLength_ && begin[length] == kLF) {
      inputPos_ += length + 1;
      return std::string_view(reinterpret_cast<const char*>(begin), length);
    }
  }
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

bool ConsoleChannel::PutCells(const std::uint32_t* cells, std::size_t count, bool lineEnd) {
  std::size_t i = 0;
  for (;;) {
    // A run of ASCII cells goes straight into the buffer; the buffer may be full to begin with.
    const std::size_t room = output_.size() - outputLength_;
    const std::size_t run =
        CopyAsciiRun(cells + i, std::min(count - i, room), output_.data() + outputLength_);
    i += run;
    outputLength_ += run;
    if (run == room) {
      // The rest of a refused write is discarded with the buffer.
      if (!FlushOutput()) return false;
      continue;
    }
    if (i == count || cells[i] == 0) break;
    std::string bytes;
    machine::AppendCellCharacter(bytes, cells[i++]);
    if (!Put(bytes)) return false;
  }
  return !lineEnd || Put("\r\n");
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
  // The common text: ASCII that fits with its line end and leaves the buffer short of full.
  const std::size_t room = output_.size() - outputLength_;
  std::uint8_t* const out = output_.data() + outputLength_;
  const std::size_t run = CopyAsciiRun(cells, std::min(count, room), out);
  const std::size_t whole = run + (lineEnd ? 2 : 0);
  if (whole < room && (run == count || cells[run] == 0)) {
    if (lineEnd) {
      out[run] = '\r';
      out[run + 1] = '\n';
    }
    outputLength_ += whole;
    Finish(true);
    return;
  }
  outputLength_ += run;
  WriteRestOfCells(cells + run, count - run, lineEnd);
}

void ConsoleChannel::WriteRestOfCells(const std::uint32_t* cells, std::size_t count, bool lineEnd) {
  Finish(PutCells(cells, count, lineEnd));
}

void ConsoleChannel::Flush() { FlushOutput(); }

}  // namespace zelk::host

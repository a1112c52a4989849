// The state a running program sees: cells, the machine stack and the two comparison flags.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "failures/failures.h"
#include "machine/instruction.h"

namespace zelk::machine {

// The machine stack: its last element is the top. It outlives a run; the front end owns it. The
// slots once filled stay, up to the high-water mark, so that a push below it is one store. The
// room doubles when it is full, from one slot; it is grown in place where the allocator can, so
// that a stack that grows for ever is not copied at every doubling.
class TZELKStack {
 public:
  TZELKStack() = default;
  TZELKStack(const TZELKStack& other) { *this = other; }
  TZELKStack& operator=(const TZELKStack& other) {
    if (this == &other) return *this;
    depth_ = high_ = 0;
    if (room_ < other.high_) Grow(other.high_);
    std::copy(other.slots_.get(), other.slots_.get() + other.high_, slots_.get());
    depth_ = other.depth_;
    high_ = other.high_;
    return *this;
  }
  TZELKStack(TZELKStack&& other) noexcept { *this = std::move(other); }
  TZELKStack& operator=(TZELKStack&& other) noexcept {
    slots_ = std::move(other.slots_);
    depth_ = std::exchange(other.depth_, 0);
    high_ = std::exchange(other.high_, 0);
    room_ = std::exchange(other.room_, 0);
    return *this;
  }

  std::size_t Size() const { return depth_; }
  bool Empty() const { return depth_ == 0; }
  // Bottom first.
  std::vector<std::uint32_t> Values() const { return {slots_.get(), slots_.get() + depth_}; }

  void Push(std::uint32_t value) {
    if (depth_ == high_) {
      if (high_ == room_) Grow(high_ + 1);
      ++high_;
    }
    slots_.get()[depth_++] = value;
  }

  // Pushes each byte as a value, the last first, so that the first ends on top: a line as
  // READSTR leaves it. The room grows as pushes one at a time would grow it, so that memory
  // runs out where it would; then nothing is pushed.
  void PushBytesLastFirst(std::string_view bytes) {
    const std::size_t depth = depth_ + bytes.size();
    if (room_ < depth) Grow(depth);
    high_ = std::max(high_, depth);
    // The slots from the top down take the bytes from the first on.
    std::uint32_t* slot = slots_.get() + depth;
    const auto* byte = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto* const end = byte + bytes.size();
#if defined(__SSE2__)
    // Sixteen bytes a step, widened to four groups of four and each group turned round.
    const __m128i zero = _mm_setzero_si128();
    for (; end - byte >= 16; byte += 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(byte));
      const __m128i low = _mm_unpacklo_epi8(b, zero);
      const __m128i high = _mm_unpackhi_epi8(b, zero);
      slot -= 16;
      const auto store = [&](int at, __m128i four) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot + at),
                         _mm_shuffle_epi32(four, _MM_SHUFFLE(0, 1, 2, 3)));
      };
      store(12, _mm_unpacklo_epi16(low, zero));
      store(8, _mm_unpackhi_epi16(low, zero));
      store(4, _mm_unpacklo_epi16(high, zero));
      store(0, _mm_unpackhi_epi16(high, zero));
    }
#endif
    while (byte != end) *--slot = *byte++;
    depth_ = depth;
  }

  // Removes and returns the top; an empty stack raises the range failure and stays as it is.
  std::uint32_t Pop() {
    if (depth_ == 0) failures::RaiseRangeError();
    return slots_.get()[--depth_];
  }

  // For a cycle that keeps the depth in a register: the slots below HighWater() may be written
  // and the depth set to any value up to it.
  std::uint32_t* Slots() { return slots_.get(); }
  std::size_t HighWater() const { return high_; }
  void SetSize(std::size_t depth) { depth_ = depth; }

 private:
  struct Free {
    void operator()(std::uint32_t* slots) const { std::free(slots); }
  };

  // Doubles the room until it holds `needed` slots; a refusal is the shared out-of-memory
  // failure, with the stack as it was.
  void Grow(std::size_t needed) {
    std::size_t room = room_;
    while (room < needed) room = std::max<std::size_t>(2 * room, 1);
    if (room > std::numeric_limits<std::size_t>::max() / sizeof(std::uint32_t))
      failures::RaiseOutOfMemory();
    void* const grown = std::realloc(slots_.get(), room * sizeof(std::uint32_t));
    if (grown == nullptr) failures::RaiseOutOfMemory();
    static_cast<void>(slots_.release());
    slots_.reset(static_cast<std::uint32_t*>(grown));
    room_ = room;
  }

  std::unique_ptr<std::uint32_t, Free> slots_;
  std::size_t depth_ = 0;
  std::size_t high_ = 0;  // the slots once filled
  std::size_t room_ = 0;  // the slots allocated
};

struct MachineState {
  explicit MachineState(TZELKStack& stack)
      : Cells(failures::GuardMemory(
            [] { return std::make_unique<std::array<std::uint32_t, CellCount>>(); })),
        Stack(stack) {}

  // Checked access: there is nothing beyond the cells, so an index past them ends the run.
  std::uint32_t& Cell(std::uint32_t index) {
    if (index >= CellCount) failures::RaiseRangeError();
    return (*Cells)[index];
  }

  // An operand's value under the record's mode: the cell it names, or the operand itself.
  std::uint32_t Value(std::uint8_t mode, std::uint32_t operand) {
    return IsCellMode(mode) ? Cell(operand) : operand;
  }

  std::unique_ptr<std::array<std::uint32_t, CellCount>> Cells;  // zero at the start of a run
  TZELKStack& Stack;
  bool EqualFlag = false;
  bool CompareArmed = false;
  std::int32_t ExitValue = 0;
};

}  // namespace zelk::machine

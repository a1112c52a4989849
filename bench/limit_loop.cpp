// The practical limit for the benchmarks: a tight loop over the program's records decoded once into
// an array, with the machine's semantics for the compute instructions and no file behind it.
// Decoding decides what a record's bytes decide once and for all: the operation with its operand
// mode, every cell index's range check (the indexes are the operands themselves), and the target
// of every jump whose X is its operand (the program does not change under this loop, so S is
// known too); the rest is done as it runs. Past the records stand the ends a jump can reach (the
// end of the program, a failed seek, a seek into a record), so that the cycle tests no bound. It
// shares no code with the interpreter's cycle, so it measures what a cycle could cost; it is to be
// no slower than the plain loop beside it (plain_loop.cpp).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kCellCount = 65536;
constexpr std::uint32_t kDepthCell = 255;
constexpr std::uint8_t kCellMode = 0xD0;

// Jump targets that are not records, before they are placed past the records.
constexpr std::uint32_t kSeekFails = 0xFFFFFFFF;    // a negative byte offset: I/O code 131
constexpr std::uint32_t kSeekWraps = 0xFFFFFFFE;    // lands inside a record: not modelled here
constexpr std::uint32_t kRecordLimit = 0xFFFFFFF0;  // no program reaches it

enum Kind : std::uint8_t {
  kNop,
  kExitImm,
  kExitCell,
  kMovImm,
  kMovCell,
  kAddImm,
  kAddCell,
  kSubImm,
  kSubCell,
  kMulImm,
  kMulCell,
  kDivImm,
  kDivCell,
  kXorImm,
  kXorCell,
  kCmpImm,
  kCmpCell,
  kPushImm,
  kPushCell,
  kPopCell,
  kPopDrop,
  kGoto,  // to record A, which the record decides
  kGotoIfEqual,
  kGotoIfNotEqual,
  kJmpCell,  // X from cell A
  kJeCell,
  kJneCell,
  kJeStay,  // a seek mode that does not reposition: a taken JE/JNE only disarms
  kJneStay,
  kDivByZero,
  kRangeError,
  kUnsupported,
  kEnd,         // past the last record, or a jump to or past it
  kFailedSeek,  // a jump to a negative byte offset
  kWrappedSeek,
};

struct Decoded {
  std::uint32_t A;
  std::uint32_t B;
  Kind Op;
};

std::uint32_t U32(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// The record a jump goes to, from P (the record after it) and S (the record count).
std::uint32_t JumpTarget(std::uint32_t seekMode, std::uint32_t x, std::uint32_t p,
                         std::uint32_t s) {
  const std::uint32_t target = seekMode == 0   ? x
                               : seekMode == 1 ? p + x
                               : seekMode == 2 ? p - x
                                               : s - x;
  // The byte offset in 32 bits, as the file's positions are: a negative one is refused.
  const std::uint32_t offset = target * 10u;
  if (static_cast<std::int32_t>(offset) < 0) return kSeekFails;
  if (offset / 10u != target) return kSeekWraps;
  return target;
}

// Where a jump lands among the decoded records and the three ends after them.
std::uint32_t Landing(std::uint32_t target, std::uint32_t count) {
  if (target == kSeekFails) return count + 1;
  if (target == kSeekWraps) return count + 2;
  return target < count ? target : count;
}

Decoded Decode(const unsigned char* b, std::uint32_t index, std::uint32_t count) {
  const std::uint8_t op = b[0];
  const bool cell = b[1] == kCellMode;
  const std::uint32_t a = U32(b + 2);
  const std::uint32_t x = U32(b + 6);
  auto in = [](std::uint32_t i) { return i < kCellCount; };
  auto pick = [&](Kind imm, Kind fromCell, bool indexesOk) {
    return Decoded{a, x, indexesOk ? (cell ? fromCell : imm) : kRangeError};
  };
  switch (op) {
    case 0x00:
      return pick(kExitImm, kExitCell, !cell || in(a));
    case 0x01:
    case 0x03:
    case 0x04: {
      const int which = op == 0x01 ? 0 : op == 0x03 ? 1 : 2;
      if (x > 3) return {a, x, which == 0 ? kNop : which == 1 ? kJeStay : kJneStay};
      if (cell) {
        if (!in(a)) return {a, x, kRangeError};  // raised only when the jump is taken
        return {a, x, which == 0 ? kJmpCell : which == 1 ? kJeCell : kJneCell};
      }
      return {Landing(JumpTarget(x, a, index + 1, count), count), x,
              which == 0   ? kGoto
              : which == 1 ? kGotoIfEqual
                           : kGotoIfNotEqual};
    }
    case 0x02:
      return pick(kCmpImm, kCmpCell, in(a) && in(x));
    case 0xE0:
      return pick(kPushImm, kPushCell, !cell || in(a));
    case 0xE1:
      return pick(kPopDrop, kPopCell, !cell || in(a));
    case 0xE4:
      return pick(kMovImm, kMovCell, in(x) && (!cell || in(a)));
    case 0xF0:
      return pick(kAddImm, kAddCell, in(a) && (!cell || in(x)));
    case 0xF1:
      return pick(kSubImm, kSubCell, in(a) && (!cell || in(x)));
    case 0xF2:
      return pick(kMulImm, kMulCell, in(a) && (!cell || in(x)));
    case 0xF3:
      if (!cell && x == 0) return {a, x, in(a) ? kDivByZero : kRangeError};
      return pick(kDivImm, kDivCell, in(a) && (!cell || in(x)));
    case 0xF4:
      return pick(kXorImm, kXorCell, in(a) && (!cell || in(x)));
    case 0xA0:
    case 0xA1:
    case 0xA2:
    case 0xA3:
      return {a, x, kUnsupported};
    default:
      return {a, x, kNop};
  }
}

// How a run ended: an exit value, or the machine's failure by its class name.
struct Ending {
  const char* Failure;
  std::int32_t ExitValue;
};

// The whole state is in locals whose address is never taken, the stack a buffer with its depth
// beside it; the common cycle tests and stores only what the machine's own cycle must.
Ending Run(const std::vector<Decoded>& code) {
  const Decoded* const program = code.data();
  const auto count = static_cast<std::uint32_t>(code.size() - 3);  // the ends follow
  const auto cellStore = std::make_unique<std::uint32_t[]>(kCellCount);
  std::uint32_t* const cells = cellStore.get();
  std::vector<std::uint32_t> stack(1024);
  std::uint32_t* stackData = stack.data();
  std::uint32_t capacity = 1024;
  std::uint32_t depth = 0;
  std::uint32_t pc = 0;
  std::uint32_t equal = 0;
  std::uint32_t armed = 0;
  for (;;) {
    cells[kDepthCell] = depth;
    const Decoded& r = program[pc++];
    switch (r.Op) {
      case kNop:
        continue;
      case kExitImm:
        return {nullptr, static_cast<std::int32_t>(r.A)};
      case kExitCell:
        return {nullptr, static_cast<std::int32_t>(cells[r.A])};
      case kMovImm:
        cells[r.B] = r.A;
        continue;
      case kMovCell:
        cells[r.B] = cells[r.A];
        continue;
      case kAddImm:
        cells[r.A] += r.B;
        continue;
      case kAddCell:
        cells[r.A] += cells[r.B];
        continue;
      case kSubImm:
        cells[r.A] -= r.B;
        continue;
      case kSubCell:
        cells[r.A] -= cells[r.B];
        continue;
      case kMulImm:
        cells[r.A] *= r.B;
        continue;
      case kMulCell:
        cells[r.A] *= cells[r.B];
        continue;
      case kDivImm:
        cells[r.A] /= r.B;
        continue;
      case kDivCell:
        if (cells[r.B] == 0) return {"EDivByZero", 0};
        cells[r.A] /= cells[r.B];
        continue;
      case kXorImm:
        cells[r.A] ^= r.B;
        continue;
      case kXorCell:
        cells[r.A] ^= cells[r.B];
        continue;
      case kCmpImm:
        equal = r.A == r.B;
        armed = 1;
        continue;
      case kCmpCell:
        equal = cells[r.A] == cells[r.B];
        armed = 1;
        continue;
      case kPushImm:
      case kPushCell:
        if (depth == capacity) {
          capacity *= 2;
          stack.resize(capacity);
          stackData = stack.data();
        }
        stackData[depth++] = r.Op == kPushImm ? r.A : cells[r.A];
        continue;
      case kPopCell:
        if (depth == 0) return {"ERangeError", 0};
        cells[r.A] = stackData[--depth];
        continue;
      case kPopDrop:
        if (depth == 0) return {"ERangeError", 0};
        --depth;
        continue;
      case kGotoIfEqual:
        if (!(armed && equal)) continue;
        armed = 0;
        pc = r.A;
        continue;
      case kGotoIfNotEqual:
        if (!(armed && !equal)) continue;
        armed = 0;
        pc = r.A;
        continue;
      case kGoto:
        pc = r.A;
        continue;
      case kJeStay:
        if (armed && equal) armed = 0;
        continue;
      case kJneStay:
        if (armed && !equal) armed = 0;
        continue;
      case kJeCell:
        if (!(armed && equal)) continue;
        armed = 0;
        pc = Landing(JumpTarget(r.B, cells[r.A], pc, count), count);
        continue;
      case kJneCell:
        if (!(armed && !equal)) continue;
        armed = 0;
        pc = Landing(JumpTarget(r.B, cells[r.A], pc, count), count);
        continue;
      case kJmpCell:
        pc = Landing(JumpTarget(r.B, cells[r.A], pc, count), count);
        continue;
      case kDivByZero:
        return {"EDivByZero", 0};
      case kRangeError:
        // A jump with a bad cell fails only when it is taken.
        return {"ERangeError", 0};
      case kUnsupported:
        return {"console instructions are not part of the limit loop", 0};
      case kEnd:
        return {nullptr, 0};
      case kFailedSeek:
        return {"EInOutError", 131};
      case kWrappedSeek:
        return {"a seek into a record is not part of the limit loop", 0};
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: limit_loop PROGRAM_FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "limit_loop: cannot read %s\n", argv[1]);
    return 2;
  }
  const std::vector<unsigned char> bytes(std::istreambuf_iterator<char>(in), {});
  const auto count = static_cast<std::uint32_t>(bytes.size() / 10);
  if (count >= kRecordLimit) return 2;
  std::vector<Decoded> code;
  for (std::uint32_t i = 0; i < count; ++i) {
    code.push_back(Decode(bytes.data() + 10 * i, i, count));
  }
  for (const Kind end : {kEnd, kFailedSeek, kWrappedSeek}) code.push_back({0, 0, end});
  const Ending ending = Run(code);
  if (ending.Failure) {
    std::fprintf(stderr, "limit_loop: the run failed with %s\n", ending.Failure);
    return 1;
  }
  std::fprintf(stderr, "exit value %d\n", static_cast<int>(ending.ExitValue));
  return 0;
}

// A plain predecoded loop, the measure of the bench's limit loop: the records decoded once into
// an array of (operation, A, B), a switch over it, the program counter, flags and stack depth in
// locals. It is what one writes without tuning: every jump whose target its record decides (an
// immediate X, any seek mode) is resolved as it is decoded, the rest as it runs; the stack depth
// is stored in its cell before every instruction, as the machine does. Console instructions and
// failures other than those of the compute instructions are left out, as the limit loop leaves
// them.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr std::uint32_t kCellCount = 65536;
constexpr std::uint32_t kDepthCell = 255;
constexpr std::uint8_t kCellMode = 0xD0;

enum Op : std::uint8_t {
  kNop,
  kExit,
  kExitCell,
  kMov,
  kMovCell,
  kAdd,
  kAddCell,
  kSub,
  kSubCell,
  kMul,
  kMulCell,
  kDiv,
  kDivCell,
  kXor,
  kXorCell,
  kCmp,
  kCmpCell,
  kPush,
  kPushCell,
  kPop,
  kPopCell,
  kGoto,  // A is the target record, decided by the record
  kGotoIfEqual,
  kGotoIfNotEqual,
  kJumpCell,  // X from cell A, seek mode B
  kJumpCellIfEqual,
  kJumpCellIfNotEqual,
  kDisarmIfEqual,  // a JE/JNE whose seek mode does not reposition
  kDisarmIfNotEqual,
  kFail,
};

struct Instruction {
  Op What;
  std::uint32_t A;
  std::uint32_t B;
};

std::uint32_t U32(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// The record index of a jump by seek mode `mode` to X, P being the record after it and S the
// count; a target that is not a record's start (or before the first) ends the run as a failure.
std::uint32_t Target(std::uint32_t mode, std::uint32_t x, std::uint32_t p, std::uint32_t s) {
  const std::uint32_t target = mode == 0 ? x : mode == 1 ? p + x : mode == 2 ? p - x : s - x;
  const std::uint32_t offset = target * 10u;
  if (static_cast<std::int32_t>(offset) < 0 || offset / 10u != target) return 0xFFFFFFFF;
  return target;
}

Instruction Decode(const unsigned char* b, std::uint32_t index, std::uint32_t count) {
  const std::uint8_t op = b[0];
  const bool cell = b[1] == kCellMode;
  const std::uint32_t a = U32(b + 2);
  const std::uint32_t x = U32(b + 6);
  const auto ok = [](std::uint32_t i) { return i < kCellCount; };
  const auto two = [&](Op imm, Op fromCell, bool valid) {
    return Instruction{valid ? (cell ? fromCell : imm) : kFail, a, x};
  };
  switch (op) {
    case 0x00:
      return two(kExit, kExitCell, !cell || ok(a));
    case 0x01:
    case 0x03:
    case 0x04: {
      if (x > 3) {
        return {op == 0x01 ? kNop : op == 0x03 ? kDisarmIfEqual : kDisarmIfNotEqual, a, x};
      }
      if (cell) {
        if (!ok(a)) return {kFail, a, x};
        return {op == 0x01 ? kJumpCell : op == 0x03 ? kJumpCellIfEqual : kJumpCellIfNotEqual, a, x};
      }
      const Op kind = op == 0x01 ? kGoto : op == 0x03 ? kGotoIfEqual : kGotoIfNotEqual;
      return {kind, Target(x, a, index + 1, count), x};
    }
    case 0x02:
      return two(kCmp, kCmpCell, ok(a) && ok(x));
    case 0xE0:
      return two(kPush, kPushCell, !cell || ok(a));
    case 0xE1:
      return two(kPop, kPopCell, !cell || ok(a));
    case 0xE4:
      return two(kMov, kMovCell, ok(x) && (!cell || ok(a)));
    case 0xF0:
      return two(kAdd, kAddCell, ok(a) && (!cell || ok(x)));
    case 0xF1:
      return two(kSub, kSubCell, ok(a) && (!cell || ok(x)));
    case 0xF2:
      return two(kMul, kMulCell, ok(a) && (!cell || ok(x)));
    case 0xF3:
      return two(kDiv, kDivCell, ok(a) && (!cell || ok(x)) && (cell || x != 0));
    case 0xF4:
      return two(kXor, kXorCell, ok(a) && (!cell || ok(x)));
    case 0xA0:
    case 0xA1:
    case 0xA2:
    case 0xA3:
      return {kFail, a, x};
    default:
      return {kNop, a, x};
  }
}

// 0 with the exit value, or 1 for a failure.
int Run(const std::vector<Instruction>& code, std::int32_t& exitValue) {
  std::vector<std::uint32_t> cells(kCellCount);
  std::vector<std::uint32_t> stack;
  const auto count = static_cast<std::uint32_t>(code.size());
  std::uint32_t pc = 0;
  bool equal = false;
  bool armed = false;
  while (pc < count) {
    cells[kDepthCell] = static_cast<std::uint32_t>(stack.size());
    const Instruction& i = code[pc++];
    switch (i.What) {
      case kNop:
        break;
      case kExit:
        exitValue = static_cast<std::int32_t>(i.A);
        return 0;
      case kExitCell:
        exitValue = static_cast<std::int32_t>(cells[i.A]);
        return 0;
      case kMov:
        cells[i.B] = i.A;
        break;
      case kMovCell:
        cells[i.B] = cells[i.A];
        break;
      case kAdd:
        cells[i.A] += i.B;
        break;
      case kAddCell:
        cells[i.A] += cells[i.B];
        break;
      case kSub:
        cells[i.A] -= i.B;
        break;
      case kSubCell:
        cells[i.A] -= cells[i.B];
        break;
      case kMul:
        cells[i.A] *= i.B;
        break;
      case kMulCell:
        cells[i.A] *= cells[i.B];
        break;
      case kDiv:
        cells[i.A] /= i.B;
        break;
      case kDivCell:
        if (cells[i.B] == 0) return 1;
        cells[i.A] /= cells[i.B];
        break;
      case kXor:
        cells[i.A] ^= i.B;
        break;
      case kXorCell:
        cells[i.A] ^= cells[i.B];
        break;
      case kCmp:
        equal = i.A == i.B;
        armed = true;
        break;
      case kCmpCell:
        equal = cells[i.A] == cells[i.B];
        armed = true;
        break;
      case kPush:
        stack.push_back(i.A);
        break;
      case kPushCell:
        stack.push_back(cells[i.A]);
        break;
      case kPop:
        if (stack.empty()) return 1;
        stack.pop_back();
        break;
      case kPopCell:
        if (stack.empty()) return 1;
        cells[i.A] = stack.back();
        stack.pop_back();
        break;
      case kGoto:
        pc = i.A;
        break;
      case kGotoIfEqual:
        if (armed && equal) {
          armed = false;
          pc = i.A;
        }
        break;
      case kGotoIfNotEqual:
        if (armed && !equal) {
          armed = false;
          pc = i.A;
        }
        break;
      case kJumpCell:
        pc = Target(i.B, cells[i.A], pc, count);
        break;
      case kJumpCellIfEqual:
        if (armed && equal) {
          armed = false;
          pc = Target(i.B, cells[i.A], pc, count);
        }
        break;
      case kJumpCellIfNotEqual:
        if (armed && !equal) {
          armed = false;
          pc = Target(i.B, cells[i.A], pc, count);
        }
        break;
      case kDisarmIfEqual:
        if (armed && equal) armed = false;
        break;
      case kDisarmIfNotEqual:
        if (armed && !equal) armed = false;
        break;
      case kFail:
        return 1;
    }
  }
  if (pc == 0xFFFFFFFF) return 1;
  exitValue = 0;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: plain_loop PROGRAM_FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "plain_loop: cannot read %s\n", argv[1]);
    return 2;
  }
  const std::vector<unsigned char> bytes(std::istreambuf_iterator<char>(in), {});
  const auto count = static_cast<std::uint32_t>(bytes.size() / 10);
  std::vector<Instruction> code;
  for (std::uint32_t i = 0; i < count; ++i) code.push_back(Decode(bytes.data() + 10 * i, i, count));
  std::int32_t exitValue = 0;
  if (Run(code, exitValue) != 0) {
    std::fprintf(stderr, "plain_loop: the run failed\n");
    return 1;
  }
  std::fprintf(stderr, "exit value %d\n", static_cast<int>(exitValue));
  return 0;
}

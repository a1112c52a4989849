// The decoded cycle. A fetch is one load of a decoded record and one switch on its kind, which
// the WebAssembly backend makes a single table jump; the cursor is a record index, and the
// machine's flags, stack depth and budget are locals, as in the mapped cycle. A record whose
// checks could fail is decoded as Generic and taken by the generic Step, so failures are raised
// by the same code on every path; so is anything at or past the end of the form.
#include "machine/decoded_cycle.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "machine/console_instructions.h"
#include "machine/execution_loop.h"
#include "machine/mapped_cycle.h"

namespace zelk::machine {
namespace {

constexpr auto kRecordSize = static_cast<std::int64_t>(RecordSize);
// A byte offset's record, in the 32 bits of positions.
constexpr auto kRecordWidth = static_cast<std::uint32_t>(RecordSize);

// The cycle's flags word, as the mapped cycle's.
constexpr std::uint32_t kEqual = 1;
constexpr std::uint32_t kArmed = 2;

// What a decoded record does. Imm and Cell: its value operand is the operand itself, or the cell
// it names (already checked to be one). A Jump's target is fixed; a JumpCell's X is a cell's.
enum Kind : std::uint8_t {
  kEnd,  // past the whole records decoded: the generic Step's end test
  kGeneric,
  kNop,
  kExitImm,
  kExitCell,
  kJump,
  kJe,
  kJne,
  kJumpCell,
  kJeCell,
  kJneCell,
  kCmpImm,
  kCmpCell,
  kPrint,
  kConsole,
  kPushImm,
  kPushCell,
  kPop,
  kPopCell,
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
};

std::uint32_t Load32(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

bool IsCell(std::uint32_t index) { return index < CellCount; }

// The record `index` of `count` whole ones, S being `records`.
DecodedRecord Decode(const std::uint8_t* bytes, std::uint32_t index, std::uint32_t count,
                     std::int32_t records) {
  DecodedRecord d;
  d.Code = bytes[0];
  d.Mode = bytes[1];
  d.Operand1 = Load32(bytes + 2);
  d.Operand2 = Load32(bytes + 6);
  const bool cell = IsCellMode(d.Mode);
  const std::uint32_t a = d.Operand1;
  const std::uint32_t b = d.Operand2;
  // The kind whose value operand is `operand`, in either mode.
  const auto valued = [&](std::uint32_t operand, Kind imm, Kind inCell) {
    if (!cell) return imm;
    return IsCell(operand) ? inCell : kGeneric;
  };
  // A jump with X = a, fixed or not, or Generic where the target is not a record of the form.
  const auto jump = [&](Kind fixed, Kind inCell) {
    if (!IsSeekMode(b)) {
      d.Target = index + 1;  // it does not reposition, and reads no X
      return fixed;
    }
    if (cell) return IsCell(a) ? inCell : kGeneric;
    const auto after = static_cast<std::int32_t>(index + 1);
    const std::int32_t offset = RecordByteOffset(*JumpTarget(b, a, after, records));
    if (offset < 0 || offset % kRecordSize != 0 ||
        static_cast<std::uint32_t>(offset) / kRecordWidth > count)
      return kGeneric;
    d.Target = static_cast<std::uint32_t>(offset) / kRecordWidth;
    return fixed;
  };
  // Cells[op1] := Cells[op1] OP v(op2).
  const auto arithmetic = [&](Kind imm, Kind inCell) {
    return IsCell(a) ? valued(b, imm, inCell) : kGeneric;
  };
  Kind kind = kNop;  // a code outside the table
  if (IsInstruction(d.Code)) {
    switch (static_cast<OpCode>(d.Code)) {
      case OpCode::EXIT:
        kind = valued(a, kExitImm, kExitCell);
        break;
      case OpCode::JMP:
        kind = jump(kJump, kJumpCell);
        break;
      case OpCode::JE:
        kind = jump(kJe, kJeCell);
        break;
      case OpCode::JNE:
        kind = jump(kJne, kJneCell);
        break;
      case OpCode::CMP:
        kind = cell ? (IsCell(a) && IsCell(b) ? kCmpCell : kGeneric) : kCmpImm;
        break;
      case OpCode::PRINT:
      case OpCode::PRINTLN:
        kind = static_cast<std::int32_t>(a) < 0 ? kGeneric : kPrint;
        break;
      case OpCode::READSTR:
      case OpCode::READINT:
        kind = kConsole;
        break;
      case OpCode::PUSH:
        kind = valued(a, kPushImm, kPushCell);
        break;
      case OpCode::POP:
        kind = cell ? (IsCell(a) ? kPopCell : kGeneric) : kPop;
        break;
      case OpCode::MOV:
        kind = IsCell(b) ? valued(a, kMovImm, kMovCell) : kGeneric;
        break;
      case OpCode::ADD:
        kind = arithmetic(kAddImm, kAddCell);
        break;
      case OpCode::SUB:
        kind = arithmetic(kSubImm, kSubCell);
        break;
      case OpCode::MUL:
        kind = arithmetic(kMulImm, kMulCell);
        break;
      case OpCode::DIV:
        kind = arithmetic(kDivImm, kDivCell);
        if (kind == kDivImm && b == 0) kind = kGeneric;  // the generic Step raises the failure
        break;
      case OpCode::XOR:
        kind = arithmetic(kXorImm, kXorCell);
        break;
    }
  }
  d.Kind = kind;
  return d;
}

template <bool Counted>
StepOutcome Cycle(MappedProgramFile& file, DecodedProgram& decoded, MachineState& s,
                  ConsolePort& console, std::int64_t& stepsLeft,
                  std::optional<std::int32_t>* underWay, bool& declined) {
  std::uint32_t* const cells = s.Cells->data();
  TZELKStack& stack = s.Stack;
  NoObserver none;
  StepBudget budget{stepsLeft, underWay};

  for (;;) {
    // Taken anew after everything that leaves the loop below: a generic step may have moved
    // the cursor or refreshed the view, a console call may have spent the budget.
    std::int64_t at = file.BytePosition();
    std::uint32_t flags = (s.EqualFlag ? kEqual : 0) | (s.CompareArmed ? kArmed : 0);
    std::size_t depth = stack.Size();
    std::size_t high = stack.HighWater();
    std::uint32_t* slots = stack.Slots();
    std::int64_t left = Counted ? stepsLeft : 0;
    std::uint32_t v = 0;
    std::uint32_t x = 0;
    std::int32_t offset = 0;
    std::uint32_t i = 0;
    std::uint32_t count = 0;
    const DecodedRecord* records = nullptr;
    // S of a jump from the end, as RecordCount gives it while the change flag is down.
    const auto recordCount = static_cast<std::int32_t>(file.CachedSize() / kRecordSize);

    // The form runs only from a record's start on a view whose flag is down; the look at the
    // flag comes after the form is taken, which may have read where a shrinking file has gone.
    if (!file.HasView() || *file.ChangedFlag() != 0 || at % kRecordSize != 0) goto slow;
    if (!decoded.Shows(file)) {
      if (!decoded.Take(file)) {
        declined = true;
        return StepOutcome::Stopped;
      }
      if (*file.ChangedFlag() != 0) goto slow;
    }
    records = decoded.Records();
    count = decoded.Count();
    if (at / kRecordSize > count) goto slow;
    i = static_cast<std::uint32_t>(at / kRecordSize);

// The locals back into the file and the state, for whatever takes over from the cycle; `at` is
// where the file stands.
#define ZELK_WRITE_BACK()                    \
  do {                                       \
    if constexpr (Counted) stepsLeft = left; \
    file.MoveToByte(at);                     \
    s.EqualFlag = (flags & kEqual) != 0;     \
    s.CompareArmed = (flags & kArmed) != 0;  \
    stack.SetSize(depth);                    \
  } while (false)

// v(operand) of a record whose cell, in CellMode, was checked at its decoding.
#define ZELK_VALUE_IMM(operand) (operand)
#define ZELK_VALUE_CELL(operand) cells[(operand)]

    for (;;) {
      const DecodedRecord& r = records[i];
      // Before the fetch past the budget the run stops; at the end it is the end test's.
      if (Counted && left == 0) {
        if (r.Kind == kEnd) break;
        cells[StackDepthCell] = static_cast<std::uint32_t>(depth);
        at = static_cast<std::int64_t>(i) * kRecordSize;
        ZELK_WRITE_BACK();
        return StepOutcome::Stopped;
      }
      if (Counted) --left;
      // The depth's store is each handler's, the end's and the generic Step's excepted: the
      // generic Step makes it after its end test.
      switch (r.Kind) {
        case kEnd:
        case kGeneric:
        default:
          if (Counted) ++left;
          goto generic;
        case kNop:
          cells[StackDepthCell] = static_cast<std::uint32_t>(depth);
          ++i;
          continue;
        case kExitImm:
        case kExitCell:
          cells[StackDepthCell] = static_cast<std::uint32_t>(depth);
          v = r.Kind == kExitImm ? r.Operand1 : cells[r.Operand1];
          at = static_cast<std::int64_t>(i + 1) * kRecordSize;
          ZELK_WRITE_BACK();
          s.ExitValue = static_cast<std::int32_t>(v);
          return StepOutcome::Exited;
        case kJump:
          cells[StackDepthCell] = static_cast<std::uint32_t>(depth);
          i = r.Target;
          continue;
        case kJe:
          cells[StackDepthCell] = static_cast<std::uint32_t>(depth);
          if (flags != (kArmed | kEqual)) {
            ++i;
            continue;
          }
          flags &= kEqual;
          i = r.Target;
          continue;
        case kJne:
          cells[StackDepthCell] = static_cast<std::uint32_t>(depth);
          if (flags != kArmed) {
            ++i;
            continue;
          }
          flags &= kEqual;
          i = r.Target;
          continue;
        case kJumpCell:
        case kJeCell:
        case kJneCell:
          cells[StackDepthCell] = static_cast<std::uint32_t>(depth);
          if ((r.Kind == kJeCell && flags != (kArmed | kEqual)) ||
              (r.Kind == kJneCell && flags != kArmed)) {
            ++i;
            continue;
          }
          x = cells[r.Operand1];
          offset = RecordByteOffset(
              *JumpTarget(r.Operand2, x, static_cast<std::int32_t>(i + 1), recordCount));
          if (offset < 0) {
            if (Counted) ++left;
            goto generic;  // the seek's failure is the generic Step's to raise
          }
          if (r.Kind != kJumpCell) flags &= kEqual;
          if (offset % kRecordSize != 0 ||
              static_cast<std::uint32_t>(offset) / kRecordWidth > count) {
            at = offset;  // the next fetch is the generic Step's
            goto leave;
          }
          i = static_cast<std::uint32_t>(offset) / kRecordWidth;
          continue;
        case kCmpImm:
          cells[StackDepthCell] = static_cast<std::uint32_t>(depth);
          flags = kArmed | (r.Operand1 == r.Operand2 ? kEqual : 0);
          ++i;
          continue;
        case kCmpCell:
          cells[StackDepthCell] = static_cast<std::uint32_t>(depth);
          flags = kArmed | (cells[r.Operand1] == cells[r.Operand2] ? kEqual : 0);
          ++i;
          continue;
        // Past the record first, as the generic Step is when it executes, and with the state
        // written back, so that a failure leaves it as the generic Step would.
        case kPrint:
          cells[StackDepthCell] = static_cast<std::uint32_t>(depth);
          if (Counted && underWay != nullptr) *underWay = static_cast<std::int32_t>(i);
          at = static_cast<std::int64_t>(i + 1) * kRecordSize;
          ZELK_WRITE_BACK();
          WriteCellText(s, r.Operand1, r.Code == static_cast<std::uint8_t>(OpCode::PRINTLN),
                        console);
          failures::CheckIO();
          goto again;
        // A read that needs input changed nothing: the file goes back to its record, the step
        // is given back, and the run stands as a stop before the fetch leaves it.
        case kConsole: {
          cells[StackDepthCell] = static_cast<std::uint32_t>(depth);
          if (Counted && underWay != nullptr) *underWay = static_cast<std::int32_t>(i);
          const TZELKInstruction ins{r.Code, r.Mode, r.Operand1, r.Operand2};
          at = static_cast<std::int64_t>(i + 1) * kRecordSize;
          ZELK_WRITE_BACK();
          if (!ExecuteConsoleInstruction(s, ins, console)) {
            file.MoveToByte(at - kRecordSize);
            if (Counted) ++stepsLeft;
            return StepOutcome::NeedsInput;
          }
          goto again;
        }
        case kPushImm:
        case kPushCell:
          cells[StackDepthCell] = static_cast<std::uint32_t>(depth);
          if (depth >= high) {
            if (Counted) ++left;
            goto generic;  // the stack's own push grows it, or fails for want of memory
          }
          slots[depth++] = r.Kind == kPushImm ? r.Operand1 : cells[r.Operand1];
          ++i;
          continue;
        case kPop:
        case kPopCell:
          cells[StackDepthCell] = static_cast<std::uint32_t>(depth);
          if (depth == 0) {
            if (Counted) ++left;
            goto generic;
          }
          if (r.Kind == kPopCell) cells[r.Operand1] = slots[depth - 1];
          --depth;
          ++i;
          continue;
        case kMovImm:
          cells[StackDepthCell] = static_cast<std::uint32_t>(depth);
          cells[r.Operand2] = r.Operand1;
          ++i;
          continue;
        case kMovCell:
          cells[StackDepthCell] = static_cast<std::uint32_t>(depth);
          cells[r.Operand2] = cells[r.Operand1];
          ++i;
          continue;

// Cells[op1] := Cells[op1] OP v(op2), for both modes.
#define ZELK_ARITHMETIC(name, operation)                       \
  case k##name##Imm:                                           \
    cells[StackDepthCell] = static_cast<std::uint32_t>(depth); \
    cells[r.Operand1] operation ZELK_VALUE_IMM(r.Operand2);    \
    ++i;                                                       \
    continue;                                                  \
  case k##name##Cell:                                          \
    cells[StackDepthCell] = static_cast<std::uint32_t>(depth); \
    cells[r.Operand1] operation ZELK_VALUE_CELL(r.Operand2);   \
    ++i;                                                       \
    continue;

          ZELK_ARITHMETIC(Add, +=)
          ZELK_ARITHMETIC(Sub, -=)
          ZELK_ARITHMETIC(Mul, *=)
          ZELK_ARITHMETIC(Xor, ^=)
#undef ZELK_ARITHMETIC

        case kDivImm:
          cells[StackDepthCell] = static_cast<std::uint32_t>(depth);
          cells[r.Operand1] /= r.Operand2;
          ++i;
          continue;
        case kDivCell:
          cells[StackDepthCell] = static_cast<std::uint32_t>(depth);
          v = cells[r.Operand2];
          if (v == 0) {
            if (Counted) ++left;
            goto generic;  // the failure is the generic Step's to raise
          }
          cells[r.Operand1] /= v;
          ++i;
          continue;
      }
    }
    // At the end with the budget spent: the end test's, as below.

  generic:
    at = static_cast<std::int64_t>(i) * kRecordSize;
  leave:
  slow : {
    ZELK_WRITE_BACK();
    StepOutcome outcome;
    if constexpr (Counted) {
      if (underWay != nullptr) underWay->reset();
      outcome = Step(file, s, console, budget);
    } else {
      outcome = Step(file, s, console, none);
    }
    if (outcome != StepOutcome::Continue) return outcome;
  }
  again:;

#undef ZELK_WRITE_BACK
#undef ZELK_VALUE_IMM
#undef ZELK_VALUE_CELL
  }
}

}  // namespace

bool DecodedProgram::Take(const MappedProgramFile& file) {
  taken_ = false;
  const std::int64_t whole = file.ViewedSize() / kRecordSize;
  if (whole > static_cast<std::int64_t>(most_)) return false;
  count_ = static_cast<std::uint32_t>(whole);
  try {
    records_.resize(count_ + 1);
  } catch (const std::bad_alloc&) {
    records_.clear();
    return false;
  }
  const std::uint8_t* const bytes = file.ViewBytes();
  const auto recordCount = static_cast<std::int32_t>(file.CachedSize() / kRecordSize);
  for (std::uint32_t i = 0; i < count_; ++i) {
    records_[i] = Decode(bytes + static_cast<std::size_t>(i) * RecordSize, i, count_, recordCount);
  }
  records_[count_] = DecodedRecord{};  // kEnd
  refreshes_ = file.Refreshes();
  bytes_ = bytes;
  taken_ = true;
  return true;
}

StepOutcome RunDecodedCycleFor(std::int64_t& stepsLeft, MappedProgramFile& file,
                               DecodedProgram& decoded, MachineState& s, ConsolePort& console,
                               std::optional<std::int32_t>* underWay) {
  bool declined = false;
  const StepOutcome outcome = Cycle<true>(file, decoded, s, console, stepsLeft, underWay, declined);
  if (!declined) return outcome;
  return RunMappedCycleFor(stepsLeft, file, s, console, Dispatch::Threaded, underWay);
}

StepOutcome RunDecodedCycle(MappedProgramFile& file, DecodedProgram& decoded, MachineState& s,
                            ConsolePort& console) {
  std::int64_t unlimited = -1;
  bool declined = false;
  const StepOutcome outcome = Cycle<false>(file, decoded, s, console, unlimited, nullptr, declined);
  if (!declined) return outcome;
  return RunMappedCycle(file, s, console);
}

}  // namespace zelk::machine

// The mapped path's own cycle. Its locals (the cursor, the flags, the stack's depth) never have
// their address taken, so that they live in registers; the record is decoded where it lies in
// the view; the handlers are flat and never dispatch again. Whatever is not the common case
// writes the locals back and takes one generic Step, which does it exactly as every other path
// does, failures included: nothing here changes the machine before it knows that the
// instruction will not fail.
#include "machine/mapped_cycle.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "machine/execution_loop.h"

// WebAssembly has no indirect jump: its compiler turns a computed goto into a switch, and cannot
// put the labels' addresses in a table.
#if defined(__GNUC__) && !defined(__EMSCRIPTEN__)
#define ZELK_COMPUTED_GOTO 1
#else
#define ZELK_COMPUTED_GOTO 0
#endif

namespace zelk::machine {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the cycle decodes a record from two little-endian loads");

constexpr auto kRecordSize = static_cast<std::int64_t>(RecordSize);
// The last byte offset of a record whose index times the record size fits a position: a jump
// the cycle computes in bytes lands there exactly as the seek does, in whole records.
constexpr std::int64_t kLastJumpOffset =
    std::int64_t{std::numeric_limits<std::int32_t>::max()} / kRecordSize * kRecordSize;

// The cycle's flags word.
constexpr std::uint32_t kEqual = 1;
constexpr std::uint32_t kArmed = 2;

// What an operation code does in this cycle, and the label of its handler: one list, from which
// the enum, the threaded dispatch's label table and the switch dispatch are made, so that they
// cannot disagree. Nop must stay first: codes outside the table are.
//   Print:   PRINT, PRINTLN: the cells' text to the console, with the state written back
//   Console: through the console instructions' own handlers, with the state written back
//   Generic: handed to the generic Step
#define ZELK_CYCLE_KINDS(X) \
  X(Nop, op_nop)            \
  X(Exit, op_exit)          \
  X(Jmp, op_jmp)            \
  X(Cmp, op_cmp)            \
  X(Je, op_je)              \
  X(Jne, op_jne)            \
  X(Print, op_print)        \
  X(Console, op_console)    \
  X(Generic, generic_step)  \
  X(Push, op_push)          \
  X(Pop, op_pop)            \
  X(Mov, op_mov)            \
  X(Add, op_add)            \
  X(Sub, op_sub)            \
  X(Mul, op_mul)            \
  X(Div, op_div)            \
  X(Xor, op_xor)

#define ZELK_KIND_NAME(kind, label) kind,
enum class Kind : std::uint8_t { ZELK_CYCLE_KINDS(ZELK_KIND_NAME) };
#undef ZELK_KIND_NAME
#define ZELK_ONE(kind, label) +1
[[maybe_unused]] constexpr std::size_t kKindCount =
    0 ZELK_CYCLE_KINDS(ZELK_ONE);  // the threaded form checks its labels
#undef ZELK_ONE
static_assert(Kind{} == Kind::Nop, "a code outside the table is a no-operation");

// No default: a new row of the opcode table needs its kind here.
constexpr Kind KindOf(OpCode code) {
  switch (code) {
    case OpCode::EXIT:
      return Kind::Exit;
    case OpCode::JMP:
      return Kind::Jmp;
    case OpCode::CMP:
      return Kind::Cmp;
    case OpCode::JE:
      return Kind::Je;
    case OpCode::JNE:
      return Kind::Jne;
    case OpCode::PRINT:
    case OpCode::PRINTLN:
      return Kind::Print;
    case OpCode::READSTR:
    case OpCode::READINT:
      return Kind::Console;
    case OpCode::PUSH:
      return Kind::Push;
    case OpCode::POP:
      return Kind::Pop;
    case OpCode::MOV:
      return Kind::Mov;
    case OpCode::ADD:
      return Kind::Add;
    case OpCode::SUB:
      return Kind::Sub;
    case OpCode::MUL:
      return Kind::Mul;
    case OpCode::DIV:
      return Kind::Div;
    case OpCode::XOR:
      return Kind::Xor;
  }
  return Kind::Generic;
}

constexpr auto kKinds = [] {
  std::array<Kind, 256> kinds{};
  for (const OpInfo& info : OpTable)
    kinds[static_cast<std::uint8_t>(info.Code)] = KindOf(info.Code);
  return kinds;
}();

#if ZELK_COMPUTED_GOTO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"  // computed goto
#endif

std::uint64_t Load64(const std::uint8_t* at) {
  std::uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

std::uint32_t Load32(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

std::uint16_t Load16(const std::uint8_t* at) {
  std::uint16_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

#if ZELK_COMPUTED_GOTO
// The handler of every operation code, from the handlers of the kinds in Kind's order.
std::array<const void*, 256> HandlersByCode(const void* const* byKind) {
  std::array<const void*, 256> handlers{};
  for (std::size_t code = 0; code < handlers.size(); ++code)
    handlers[code] = byKind[static_cast<std::size_t>(kKinds[code])];
  return handlers;
}
#endif

// The budget of a counted run, and its marked records, for the generic Step: a marked record
// stops the run before its fetch, as the cycle's own fetch does.
struct MarkedBudget {
  StepBudget Budget;
  StopMarks Stops;
  bool BeforeFetch(std::int32_t record, const MachineState& s) {
    if (Stops.Has(record)) {
      if (Budget.Record != nullptr) *Budget.Record = record;
      return false;
    }
    return Budget.BeforeFetch(record, s);
  }
  void BeforeExecute(std::int32_t, const MachineState&, const TZELKInstruction&) {}
  void FetchUndone(std::int32_t record) { Budget.FetchUndone(record); }
};

template <bool Threaded, bool Counted, bool Marked = false, bool Logged = false>
StepOutcome Cycle(MappedProgramFile& fileIn, MachineState& stateIn, ConsolePort& console,
                  std::int64_t& stepsLeft, std::optional<std::int32_t>* underWay,
                  StopMarks stops = {}, StepLog* log = nullptr) {
  static_assert(Counted || !Logged, "a logged run is a counted one");
  // The file and the machine's state are the slow roads' alone: held in memory, they leave the
  // registers to the cycle's own locals.
  MappedProgramFile* volatile const fileSlot = &fileIn;
  MachineState* volatile const stateSlot = &stateIn;
#define ZELK_FILE (*fileSlot)
#define ZELK_STATE (*stateSlot)
  std::uint32_t* const cells = ZELK_STATE.Cells->data();
  TZELKStack& stack = ZELK_STATE.Stack;
  NoObserver none;
  MarkedBudget budget{{stepsLeft, underWay}, stops};
#if ZELK_COMPUTED_GOTO
  // In the order of Kind.
#define ZELK_LABEL_ADDRESS(kind, label) &&label,
  [[maybe_unused]] static const void* const kLabels[] = {ZELK_CYCLE_KINDS(ZELK_LABEL_ADDRESS)};
#undef ZELK_LABEL_ADDRESS
  static_assert(std::size(kLabels) == kKindCount, "a label for every kind");
  // Each operation code's handler, so that a dispatch is one load of the record's first byte
  // and one indirect jump.
  [[maybe_unused]] static const auto kHandlers = HandlersByCode(kLabels);
#endif

  for (;;) {
    // Taken anew after every generic step: it may have moved the cursor, refilled the copy, or
    // made, grown or dropped the view.
    std::int64_t at = ZELK_FILE.BytePosition();
    // EqualFlag in bit 0, CompareArmed in bit 1: a conditional jump tests both in one compare.
    std::uint32_t flags =
        (ZELK_STATE.EqualFlag ? kEqual : 0) | (ZELK_STATE.CompareArmed ? kArmed : 0);
    std::size_t depth = stack.Size();
    const std::uint8_t* const view = ZELK_FILE.ViewBytes();
    const std::int64_t viewed = ZELK_FILE.ViewedSize();
    // S of a jump from the end, as RecordCount gives it while the change flag is down.
    const auto records = static_cast<std::int32_t>(ZELK_FILE.CachedSize() / kRecordSize);
    const volatile std::sig_atomic_t* const changed = ZELK_FILE.ChangedFlag();
    // The records that start in [windowStart, windowEnd) are whole below the cached size and
    // in one stretch of the copy, whose byte at is copyBase + at.
    std::int64_t windowStart = 0;
    std::int64_t windowEnd = 0;
    std::uintptr_t copyBase = 0;
    std::uint64_t low = 0;
    std::uint16_t top = 0;
    std::uint32_t v = 0;
    std::uint32_t x = 0;
    std::int64_t offset = 0;
    // A logged run's: cell 255 before the depth's store, the next free step and the step under
    // way.
    std::uint32_t depthCellBefore = 0;
    std::size_t logged = Logged ? log->Count : 0;
    LoggedStep* entry = nullptr;
    // The budget, in a local of its own: the caller's count is memory that the fence and every
    // call may reach, so that counting there reloads and stores it at each fetch. It goes back
    // with the other locals before anything outside the cycle runs, and is taken anew after a
    // console handler (a console that has written its share of a call sets the caller's count
    // to 0) and, at the top of the loop, after a generic Step.
    std::int64_t left = Counted ? stepsLeft : 0;

// The fields of the record. The opcode byte is low's (bytes 0 to 7 of the view, top being 8
// and 9); the others are read from the copy, whose ten bytes at `at` the fetch has found equal
// to those and which nothing but the slow road refills: one load a field, and each field one
// that stood in the file with the rest. Only valid while `at` is the record's.
#define ZELK_RECORD \
  (reinterpret_cast<const std::uint8_t*>(copyBase + static_cast<std::uintptr_t>(at)))
#define ZELK_CELL_MODE (ZELK_RECORD[1] == CellMode)
#define ZELK_OPERAND1 Load32(ZELK_RECORD + 2)
#define ZELK_OPERAND2 Load32(ZELK_RECORD + 6)

// The end test on the cached size and the copy's stretch together (a record outside it takes
// the stretch that holds it); the stack depth into its cell; the record's ten bytes; where
// askFlag, the change flag (the fence keeps the loads before it: a fault in them raises it);
// then the copy's word that the ten bytes stood in the file together. Every position in a
// stretch is a whole number of records (a stretch is taken only at one), so that a jump's
// target is computed in bytes.
//
// The flag is asked at every fetch but one after an advance. Every run that goes on takes
// jumps, or leaves the cycle, so a change that only the flag tells (a cut that leaves a record's
// bytes reading as before) is seen a straight stretch later at most; and since nothing in the
// stretch is a system call, there is nothing this process learned of the file in it. The copy
// still vouches for every record: ten zeros that a fault read in and the copy holds too are an
// EXIT, whose handler asks the flag before it ends the run.
#define ZELK_NEXT()                                         \
  do {                                                      \
    if (at < windowStart || at >= windowEnd) goto rewindow; \
    ZELK_FETCH(true);                                       \
  } while (false)

// The same after a step from a record in the stretch to the next: only the stretch's end counts.
#define ZELK_NEXT_AFTER_ADVANCE()       \
  do {                                  \
    if (at >= windowEnd) goto rewindow; \
    ZELK_FETCH(false);                  \
  } while (false)

#define ZELK_FETCH(askFlag)                                                                  \
  do {                                                                                       \
    if constexpr (Logged) depthCellBefore = cells[StackDepthCell];                           \
    cells[StackDepthCell] = static_cast<std::uint32_t>(depth);                               \
    if (Counted && left == 0) goto stop; /* folded away when not counted */                  \
    if (Logged && logged == log->Room) goto stop;                                            \
    if (Marked &&                                                                            \
        stops.Has(static_cast<std::int64_t>(static_cast<std::uint64_t>(at) / RecordSize)))   \
      goto stop;                                                                             \
    low = Load64(view + at);                                                                 \
    top = Load16(view + at + 8);                                                             \
    if (askFlag) {                                                                           \
      std::atomic_signal_fence(std::memory_order_seq_cst);                                   \
      if (*changed != 0) goto slow;                                                          \
    }                                                                                        \
    {                                                                                        \
      const auto* copy =                                                                     \
          reinterpret_cast<const std::uint8_t*>(copyBase + static_cast<std::uintptr_t>(at)); \
      if (Load64(copy) != low || Load16(copy + 8) != top) goto slow;                         \
    }                                                                                        \
    if (Counted) --left;                                                                     \
    if constexpr (Logged) ZELK_LOG_STEP();                                                   \
    ZELK_DISPATCH();                                                                         \
  } while (false)

// The step under way into the log, before the instruction runs; the handler of one that writes
// a cell notes it (ZELK_LOG_CELL) before it writes.
#define ZELK_LOG_STEP()                                                                     \
  do {                                                                                      \
    entry = log->Steps + logged++;                                                          \
    entry->Record = static_cast<std::int32_t>(static_cast<std::uint64_t>(at) / RecordSize); \
    entry->DepthCellBefore = depthCellBefore;                                               \
    entry->Depth = static_cast<std::uint32_t>(depth);                                       \
    entry->Top = depth > 0 ? stack.Slots()[depth - 1] : 0;                                  \
    entry->Cell = LoggedStep::kNoCell;                                                      \
    entry->Flags = static_cast<std::uint8_t>(flags);                                        \
  } while (false)

#define ZELK_LOG_CELL(cell)             \
  do {                                  \
    if constexpr (Logged) {             \
      const std::uint32_t at_ = (cell); \
      entry->Cell = at_;                \
      entry->Old = cells[at_];          \
    }                                   \
  } while (false)

#if ZELK_COMPUTED_GOTO
#define ZELK_DISPATCH()                                                      \
  do {                                                                       \
    if constexpr (Threaded) goto* kHandlers[static_cast<std::uint8_t>(low)]; \
    goto dispatch;                                                           \
  } while (false)
#else
#define ZELK_DISPATCH() goto dispatch
#endif

// The locals back into the file and the state, for whatever takes over from the cycle.
#define ZELK_WRITE_BACK()                            \
  do {                                               \
    if constexpr (Counted) stepsLeft = left;         \
    if constexpr (Logged) log->Count = logged;       \
    ZELK_FILE.MoveToByte(at);                        \
    ZELK_STATE.EqualFlag = (flags & kEqual) != 0;    \
    ZELK_STATE.CompareArmed = (flags & kArmed) != 0; \
    stack.SetSize(depth);                            \
  } while (false)

#define ZELK_ADVANCE_AND_NEXT() \
  do {                          \
    at += kRecordSize;          \
    ZELK_NEXT_AFTER_ADVANCE();  \
  } while (false)

// v(operand): the operand, or in CellMode its cell; a cell outside the cells is the generic
// Step's to fail.
#define ZELK_VALUE(into, operand)                \
  do {                                           \
    const std::uint32_t value = (operand);       \
    if (ZELK_CELL_MODE) {                        \
      if (value >= CellCount) goto generic_step; \
      (into) = cells[value];                     \
    } else {                                     \
      (into) = value;                            \
    }                                            \
  } while (false)

// The byte offset of a jump by seek mode 0, 1 or 2 to X = x, P being the record after the
// jump, in 64 bits: `at` is P's record less one, whole, so the offset is ten times the target
// the seek computes wherever that target is a record below 2^31 bytes.
#define ZELK_JUMP_OFFSET()                                                                       \
  do {                                                                                           \
    const std::int64_t bytes = std::int64_t{x} * kRecordSize;                                    \
    const std::uint32_t mode = ZELK_OPERAND2;                                                    \
    offset = mode == static_cast<std::uint32_t>(SeekMode::FromStart) ? bytes                     \
             : mode == static_cast<std::uint32_t>(SeekMode::Forward) ? at + kRecordSize + bytes  \
                                                                     : at + kRecordSize - bytes; \
  } while (false)

// The same from the end, S being the cached size's records: a change since (the flag up) is
// the generic Step's to take in before it asks the size.
#define ZELK_JUMP_FROM_END_OFFSET()                                   \
  do {                                                                \
    if (*changed != 0) goto generic_step;                             \
    offset = (std::int64_t{records} - std::int64_t{x}) * kRecordSize; \
  } while (false)

// To the offset, the flags and'ed with `keep` (a taken JE or JNE disarms), asking the change
// flag unless the jump has just asked it. A target in the stretch is a record the seek reaches;
// outside it, one that is not (negative, or past what a 32-bit position holds, where the seek
// fails or wraps into a record) is the generic Step's.
#define ZELK_JUMP_AND_NEXT(keep, askFlag)                                                   \
  do {                                                                                      \
    if (offset < windowStart || offset >= windowEnd) {                                      \
      if (static_cast<std::uint64_t>(offset) > static_cast<std::uint64_t>(kLastJumpOffset)) \
        goto generic_step;                                                                  \
      flags &= (keep);                                                                      \
      at = offset;                                                                          \
      goto rewindow;                                                                        \
    }                                                                                       \
    flags &= (keep);                                                                        \
    at = offset;                                                                            \
    ZELK_FETCH(askFlag);                                                                    \
  } while (false)

    ZELK_NEXT();

  // The stretch of the copy that holds the record at `at`, cut to the records that are whole
  // below the cached size.
  rewindow : {
    const MappedProgramFile::CopyWindow window = ZELK_FILE.WindowAt(at);
    const std::int64_t inView = viewed - kRecordSize + 1 - window.Start;
    windowStart = window.Start;
    windowEnd =
        window.Start + (inView <= 0 ? 0
                                    : static_cast<std::int64_t>(std::min(
                                          window.Span, static_cast<std::uint64_t>(inView))));
    copyBase =
        reinterpret_cast<std::uintptr_t>(window.Bytes) - static_cast<std::uintptr_t>(window.Start);
    if (at < windowStart || at >= windowEnd || at % kRecordSize != 0) {
      if (Logged) goto stop_before_store;
      goto slow;
    }
    ZELK_FETCH(true);
  }

  dispatch:
#define ZELK_CASE(kind, label) \
  case Kind::kind:             \
    goto label;
    switch (kKinds[static_cast<std::uint8_t>(low)]) { ZELK_CYCLE_KINDS(ZELK_CASE) }
#undef ZELK_CASE

  op_nop:
    ZELK_ADVANCE_AND_NEXT();

  // Ten zeros are an EXIT: the flag is asked here, where a fetch after an advance did not, so
  // that zeros a fault read in do not end the run.
  op_exit:
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (*changed != 0) goto generic_step;
    ZELK_VALUE(v, ZELK_OPERAND1);
    at += kRecordSize;
    ZELK_WRITE_BACK();
    ZELK_STATE.ExitValue = static_cast<std::int32_t>(v);
    return StepOutcome::Exited;

  op_jmp:
    if (ZELK_OPERAND2 > static_cast<std::uint32_t>(SeekMode::Backward)) {
      // Any mode past from the end does not reposition.
      if (ZELK_OPERAND2 != static_cast<std::uint32_t>(SeekMode::FromEnd)) ZELK_ADVANCE_AND_NEXT();
      ZELK_VALUE(x, ZELK_OPERAND1);
      ZELK_JUMP_FROM_END_OFFSET();
      ZELK_JUMP_AND_NEXT(kArmed | kEqual, false);
    }
    ZELK_VALUE(x, ZELK_OPERAND1);
    ZELK_JUMP_OFFSET();
    ZELK_JUMP_AND_NEXT(kArmed | kEqual, true);

  op_je:
    if (flags != (kArmed | kEqual)) ZELK_ADVANCE_AND_NEXT();
    goto taken;
  op_jne:
    if (flags != kArmed) ZELK_ADVANCE_AND_NEXT();
  taken:
    if (ZELK_OPERAND2 > static_cast<std::uint32_t>(SeekMode::Backward)) {
      if (ZELK_OPERAND2 != static_cast<std::uint32_t>(SeekMode::FromEnd)) {
        flags &= kEqual;
        ZELK_ADVANCE_AND_NEXT();
      }
      ZELK_VALUE(x, ZELK_OPERAND1);
      ZELK_JUMP_FROM_END_OFFSET();
      ZELK_JUMP_AND_NEXT(kEqual, false);
    }
    ZELK_VALUE(x, ZELK_OPERAND1);
    ZELK_JUMP_OFFSET();
    ZELK_JUMP_AND_NEXT(kEqual, true);

  op_cmp:
    ZELK_VALUE(v, ZELK_OPERAND1);
    ZELK_VALUE(x, ZELK_OPERAND2);
    flags = kArmed | (v == x ? kEqual : 0);
    ZELK_ADVANCE_AND_NEXT();

  // Past the record first, as the generic Step is when it executes, and with the state written
  // back, so that a failure leaves it as the generic Step would. A text leaves the machine as it
  // is; a negative start is the generic Step's to fail.
  op_print:
    v = ZELK_OPERAND1;
    if (static_cast<std::int32_t>(v) < 0) goto generic_step;
    if (Counted && underWay != nullptr) *underWay = static_cast<std::int32_t>(at / kRecordSize);
    at += kRecordSize;
    ZELK_WRITE_BACK();
    WriteCellText(ZELK_STATE, v,
                  static_cast<std::uint8_t>(low) == static_cast<std::uint8_t>(OpCode::PRINTLN),
                  console);
    failures::CheckIO();
    if constexpr (Counted) left = stepsLeft;
    ZELK_NEXT();

  // A line read may grow the stack.
  // A read that needs input changed nothing: the file goes back to its record, the step is
  // given back, and the run stands as a stop before the fetch leaves it.
  op_console:
    if constexpr (Logged) goto generic_step;  // the line it reads is the log's too
    if (Counted && underWay != nullptr) *underWay = static_cast<std::int32_t>(at / kRecordSize);
    {
      const TZELKInstruction ins{static_cast<std::uint8_t>(low), ZELK_RECORD[1], ZELK_OPERAND1,
                                 ZELK_OPERAND2};
      at += kRecordSize;
      ZELK_WRITE_BACK();
      if (!ExecuteConsoleInstruction(ZELK_STATE, ins, console)) {
        ZELK_FILE.MoveToByte(at - kRecordSize);
        if (Counted) ++stepsLeft;
        return StepOutcome::NeedsInput;
      }
    }
    if constexpr (Counted) left = stepsLeft;
    depth = stack.Size();
    ZELK_NEXT();

  op_push:
    ZELK_VALUE(v, ZELK_OPERAND1);
    if (depth >= stack.HighWater())
      goto generic_step;  // the stack's own push grows it, or fails for want of memory
    stack.Slots()[depth++] = v;
    ZELK_ADVANCE_AND_NEXT();

  op_pop:
    if (depth == 0) goto generic_step;
    if (ZELK_CELL_MODE) {
      if (ZELK_OPERAND1 >= CellCount) goto generic_step;
      ZELK_LOG_CELL(ZELK_OPERAND1);
      cells[ZELK_OPERAND1] = stack.Slots()[depth - 1];
    }
    --depth;
    ZELK_ADVANCE_AND_NEXT();

  op_mov:
    ZELK_VALUE(v, ZELK_OPERAND1);
    if (ZELK_OPERAND2 >= CellCount) goto generic_step;
    ZELK_LOG_CELL(ZELK_OPERAND2);
    cells[ZELK_OPERAND2] = v;
    ZELK_ADVANCE_AND_NEXT();

// Cells[op1] := Cells[op1] OP v(op2).
#define ZELK_ARITHMETIC(operation)                     \
  do {                                                 \
    if (ZELK_OPERAND1 >= CellCount) goto generic_step; \
    ZELK_VALUE(v, ZELK_OPERAND2);                      \
    ZELK_LOG_CELL(ZELK_OPERAND1);                      \
    cells[ZELK_OPERAND1] operation v;                  \
    ZELK_ADVANCE_AND_NEXT();                           \
  } while (false)

  op_add:
    ZELK_ARITHMETIC(+=);
  op_sub:
    ZELK_ARITHMETIC(-=);
  op_mul:
    ZELK_ARITHMETIC(*=);
  op_div:
    if (ZELK_OPERAND1 >= CellCount) goto generic_step;
    ZELK_VALUE(v, ZELK_OPERAND2);
    if (v == 0) goto generic_step;  // the failure is the generic Step's to raise
    ZELK_LOG_CELL(ZELK_OPERAND1);
    cells[ZELK_OPERAND1] /= v;
    ZELK_ADVANCE_AND_NEXT();
  op_xor:
    ZELK_ARITHMETIC(^=);

  // A logged run stops as if the depth's store had not been made: the caller's step makes it, and
  // logs the cell as it was.
  stop:
    if constexpr (Logged) cells[StackDepthCell] = depthCellBefore;
  stop_before_store:
    ZELK_WRITE_BACK();
    return StepOutcome::Stopped;

  // A handler that leaves its instruction to the generic Step: the step is that Step's to count
  // (in a logged run, the caller's to take and log).
  generic_step:
    if (Counted) ++left;
    if constexpr (Logged) {
      --logged;
      goto stop;
    }
  slow:
    if constexpr (Logged) goto stop;
    ZELK_WRITE_BACK();
    StepOutcome outcome;
    if constexpr (Counted) {
      if (underWay != nullptr) underWay->reset();
      outcome = Step(ZELK_FILE, ZELK_STATE, console, budget);
    } else {
      outcome = Step(ZELK_FILE, ZELK_STATE, console, none);
    }
    if (outcome != StepOutcome::Continue) return outcome;

#undef ZELK_FILE
#undef ZELK_STATE
#undef ZELK_RECORD
#undef ZELK_CELL_MODE
#undef ZELK_OPERAND1
#undef ZELK_OPERAND2
#undef ZELK_NEXT
#undef ZELK_NEXT_AFTER_ADVANCE
#undef ZELK_FETCH
#undef ZELK_DISPATCH
#undef ZELK_WRITE_BACK
#undef ZELK_ADVANCE_AND_NEXT
#undef ZELK_VALUE
#undef ZELK_JUMP_OFFSET
#undef ZELK_JUMP_FROM_END_OFFSET
#undef ZELK_JUMP_AND_NEXT
#undef ZELK_ARITHMETIC
#undef ZELK_LOG_STEP
#undef ZELK_LOG_CELL
  }
}

#if ZELK_COMPUTED_GOTO
#pragma GCC diagnostic pop
#endif

}  // namespace

bool HasThreadedDispatch() { return ZELK_COMPUTED_GOTO != 0; }

StepOutcome RunMappedCycle(MappedProgramFile& file, MachineState& s, ConsolePort& console,
                           Dispatch dispatch) {
  std::int64_t unlimited = -1;
  if (dispatch == Dispatch::Threaded && HasThreadedDispatch()) {
    return Cycle<true, false>(file, s, console, unlimited, nullptr);
  }
  return Cycle<false, false>(file, s, console, unlimited, nullptr);
}

StepOutcome RunMappedCycleFor(std::int64_t& stepsLeft, MappedProgramFile& file, MachineState& s,
                              ConsolePort& console, Dispatch dispatch,
                              std::optional<std::int32_t>* underWay, StopMarks stops,
                              StepLog* log) {
  const bool threaded = dispatch == Dispatch::Threaded && HasThreadedDispatch();
  if (log != nullptr) {
    if (stops.Count != 0) {
      if (threaded) {
        return Cycle<true, true, true, true>(file, s, console, stepsLeft, underWay, stops, log);
      }
      return Cycle<false, true, true, true>(file, s, console, stepsLeft, underWay, stops, log);
    }
    if (threaded)
      return Cycle<true, true, false, true>(file, s, console, stepsLeft, underWay, {}, log);
    return Cycle<false, true, false, true>(file, s, console, stepsLeft, underWay, {}, log);
  }
  if (stops.Count != 0) {
    if (threaded) return Cycle<true, true, true>(file, s, console, stepsLeft, underWay, stops);
    return Cycle<false, true, true>(file, s, console, stepsLeft, underWay, stops);
  }
  if (threaded) return Cycle<true, true>(file, s, console, stepsLeft, underWay);
  return Cycle<false, true>(file, s, console, stepsLeft, underWay);
}

#undef ZELK_CYCLE_KINDS

}  // namespace zelk::machine

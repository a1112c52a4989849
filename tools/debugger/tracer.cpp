// The trace: one line for each instruction executed, with what it changed.
#include "debugger/tracer.h"

#include <cerrno>
#include <cstring>

#include "debugger/display.h"
#include "disassembler/disassemble.h"
#include "failures/failures.h"

namespace zelk::debugger {
namespace {

// The changes start in this column when the instruction's text leaves room.
constexpr std::size_t kChangesColumn = 38;
// Cells are compared a block at a time, so that only a block that differs is searched.
constexpr std::size_t kBlock = 1024;

std::string Bit(bool value) { return value ? "1" : "0"; }

}  // namespace

std::optional<TraceSink> TraceSink::File(const std::string& name) {
  // An existing file is emptied, and binary mode keeps each line end as the single character
  // written.
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) return std::nullopt;
  // Passed twice: the first pointer is written to, the second owns the file and closes it.
  // Standard error is given no owner, so it stays open.
  return TraceSink(file, file, nullptr);
}

void TraceSink::Write(const std::string& line) {
  if (console_ != nullptr) return console_->Say(line + "\n");
  const std::string text = line + "\n";
  if (std::fwrite(text.data(), 1, text.size(), out_) != text.size()) {
    // Saved at once, since later library calls may change errno before Error is asked.
    error_ = errno;
    throw TraceLost{};
  }
}

bool TraceSink::Finish() {
  if (console_ != nullptr) return true;
  // Cleared so that a value left by some earlier call is not taken for the flush's error.
  errno = 0;
  bool written = std::fflush(out_) == 0 && std::ferror(out_) == 0;
  // An error kept by Write came first and stays the reason.
  if (!written && error_ == 0) error_ = errno;
  // Release hands the file over, so that the deleter does not close it a second time. The close
  // can fail too, and counts as a lost trace.
  if (owned_ && std::fclose(owned_.release()) != 0) {
    if (written) error_ = errno;
    written = false;
  }
  return written;
}

void Tracer::StartRun() {
  // The copy is allocated once and reused by later runs, then zeroed to match the cells at the
  // start.
  if (!before_) before_ = failures::GuardMemory([] { return std::make_unique<Cells>(); });
  before_->fill(0);
}

void Tracer::Before(std::int32_t record, const machine::MachineState& s,
                    const machine::TZELKInstruction& ins, std::int32_t recordCount) {
  // Only the small values are saved here. The cells need no copying, because After has already
  // brought before_ level with the machine.
  record_ = record;
  ins_ = ins;
  recordCount_ = recordCount;
  depth_ = s.Stack.Size();
  equal_ = s.EqualFlag;
  armed_ = s.CompareArmed;
  // The loop's own store before every instruction is no change of the instruction's.
  (*before_)[machine::StackDepthCell] = (*s.Cells)[machine::StackDepthCell];
}

std::string Tracer::After(const machine::MachineState& s, std::optional<std::int32_t> jumpedTo,
                          bool failed) {
  std::string changes;
  auto add = [&](const std::string& change) { changes += (changes.empty() ? "" : "  ") + change; };

  const Cells& now = *s.Cells;
  Cells& before = *before_;
  for (std::size_t block = 0; block < now.size(); block += kBlock) {
    // The block size must divide the number of cells, or the last comparison would read past both
    // arrays.
    if (std::memcmp(&now[block], &before[block], kBlock * sizeof now[0]) == 0) continue;
    for (std::size_t i = block; i < block + kBlock; ++i) {
      if (now[i] == before[i]) continue;
      add("[" + std::to_string(i) + "] " + Value(before[i]) + " -> " + Value(now[i]));
      // Keeps the copy current for the next instruction, at the cost of the changed cells alone.
      before[i] = now[i];
    }
  }
  if (s.Stack.Size() != depth_) {
    add("depth " + std::to_string(depth_) + " -> " + std::to_string(s.Stack.Size()));
  }
  if (s.EqualFlag != equal_) add("EqualFlag " + Bit(equal_) + " -> " + Bit(s.EqualFlag));
  if (s.CompareArmed != armed_) add("CompareArmed " + Bit(armed_) + " -> " + Bit(s.CompareArmed));
  // A jump from record 3 to 4 adds nothing, as the run would have gone there anyway; one to 7 is
  // shown. The sum is taken in 64 bits so that the largest record number cannot overflow.
  if (jumpedTo && std::int64_t{*jumpedTo} != std::int64_t{record_} + 1)
    add("jump " + RecordIndex(*jumpedTo));
  if (failed) add("failed");

  return TraceLine(record_, ins_, recordCount_, changes);
}

std::string TraceLine(std::int32_t record, const machine::TZELKInstruction& ins,
                      std::int32_t recordCount, const std::string& changes) {
  std::string line = RecordIndex(record) + "  " +
                     disassembler::FormatRecord(ins, static_cast<std::uint32_t>(record),
                                                static_cast<std::uint32_t>(recordCount));
  if (const std::string note = disassembler::RecordNote(ins); !note.empty()) {
    line += "   ; " + note;
  }
  // Returning before the padding leaves no trailing blanks.
  if (changes.empty()) return line;
  // A line of 20 characters gets 18 blanks, so the changes start after 38. One of 40 gets just
  // two, which still set the changes apart.
  line.append(line.size() + 2 < kChangesColumn ? kChangesColumn - line.size() : 2, ' ');
  return line + changes;
}

}  // namespace zelk::debugger

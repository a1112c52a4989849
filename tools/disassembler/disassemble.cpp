// Program file bytes in, assembly text out: one line a record, for any file at all.
#include "disassembler/disassemble.h"

#include <cstdio>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "machine/instruction.h"
#include "syntax/keywords.h"

namespace zelk::disassembler {
namespace {

using machine::CellMode;
using machine::ImmediateMode;
using machine::OpCode;
using machine::OperandUse;
using machine::RecordSize;
using machine::TZELKInstruction;

constexpr std::size_t kTextWidth = 36;

std::string Label(std::uint32_t index) { return "L" + std::to_string(index); }

std::string Unsigned(std::uint32_t value) { return std::to_string(value); }

// Values from 0x80000000 up read better as the negative numbers they usually stand for.
std::string Signed(std::uint32_t value) { return std::to_string(static_cast<std::int32_t>(value)); }

std::string Cell(std::uint32_t index) { return "[" + Unsigned(index) + "]"; }

std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

std::string RecordText(const TZELKInstruction& ins) {
  return ".record " + Hex(ins.OpCode, 2) + ", " + Hex(ins.Mode, 2) + ", " + Hex(ins.Operand1, 8) +
         ", " + Hex(ins.Operand2, 8);
}

// Where an immediate jump of seek mode 0 to 3 lands, if that is a record of this file; P is the
// record after the jump and S the file's record count, as the machine takes them.
std::optional<std::uint32_t> LabelTarget(const TZELKInstruction& ins, std::uint32_t index,
                                         std::uint32_t recordCount) {
  if (!machine::IsJump(ins.OpCode) || ins.Mode != ImmediateMode) return std::nullopt;
  const std::optional<std::int32_t> target =
      machine::JumpTarget(ins.Operand2, ins.Operand1, static_cast<std::int32_t>(index + 1),
                          static_cast<std::int32_t>(recordCount));
  if (!target || static_cast<std::uint32_t>(*target) >= recordCount) return std::nullopt;
  return static_cast<std::uint32_t>(*target);
}

std::string JumpText(const TZELKInstruction& ins, std::uint32_t index, std::uint32_t recordCount,
                     std::string text) {
  const std::uint32_t seek = ins.Operand2;
  if (ins.Mode == CellMode) {
    return text + Cell(ins.Operand1) + (seek == 0 ? "" : ", " + Unsigned(seek));
  }
  if (std::optional<std::uint32_t> target = LabelTarget(ins, index, recordCount)) {
    text += Label(*target);
    if (seek != 0) text += ", " + std::string(syntax::LookUpSeekKeyword(seek)->Name);
    return text;
  }
  return text + Signed(ins.Operand1) + (seek == 0 ? "" : ", " + Unsigned(seek));
}

// The instruction form of a record, or none when no form gives back exactly these bytes.
std::optional<std::string> InstructionText(const TZELKInstruction& ins, std::uint32_t index,
                                           std::uint32_t recordCount) {
  const std::optional<machine::OpInfo> op = machine::LookUpOpCode(ins.OpCode);
  if (!op) return std::nullopt;
  if (op->UsesMode ? ins.Mode != ImmediateMode && ins.Mode != CellMode
                   : ins.Mode != ImmediateMode) {
    return std::nullopt;
  }
  const bool cell = op->UsesMode && ins.Mode == CellMode;
  std::string text = syntax::ToLower(op->Mnemonic) + " ";
  if (machine::IsJump(*op)) return JumpText(ins, index, recordCount, text);

  const std::array<OperandUse, 2> uses{op->Use1, op->Use2};
  const std::array<std::uint32_t, 2> values{ins.Operand1, ins.Operand2};
  std::vector<std::string> operands;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::uint32_t v = values[i];
    switch (uses[i]) {
      case OperandUse::None:
        if (v != 0) return std::nullopt;
        break;
      case OperandUse::Source:
        if (cell) {
          operands.push_back(Cell(v));
        } else {
          operands.push_back(Signed(v));
        }
        break;
      case OperandUse::Destination:
      case OperandUse::TextStart:
        operands.push_back(Cell(v));
        break;
      case OperandUse::PopTarget:
        if (cell) {
          operands.push_back(Cell(v));
        } else if (v != 0) {
          return std::nullopt;  // "pop" writes 0 into the operand it does not read
        }
        break;
      case OperandUse::ReadIntTarget:
        operands.push_back(cell ? Cell(v) : "[" + Cell(v) + "]");
        break;
      case OperandUse::SeekMode:
        return std::nullopt;  // only jumps have one, and they are handled above
    }
  }
  for (std::size_t i = 0; i < operands.size(); ++i) text += (i == 0 ? "" : ", ") + operands[i];
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Writes a line at a time and keeps nothing of the file but a bit for each record that a jump
// lands on, so that a listing of any length needs little more room than the file's bytes.
class Listing {
 public:
  explicit Listing(std::span<const std::uint8_t> bytes)
      : bytes_(bytes),
        count_(static_cast<std::uint32_t>(bytes.size() / RecordSize)),
        targets_(count_, false) {
    for (std::uint32_t i = 0; i < count_; ++i) {
      if (std::optional<std::uint32_t> target = LabelTarget(Record(i), i, count_)) {
        targets_[*target] = true;
      }
    }
  }

  // `out` takes the text piece by piece (Put) and says whether it can take more (Good).
  template <class Out>
  void Write(bool cutShort, Out& out) const {
    std::string head = "; " + std::to_string(count_) + (count_ == 1 ? " record" : " records");
    const std::size_t tail = bytes_.size() % RecordSize;
    if (tail != 0) {
      head += ", then " + std::to_string(tail) + (tail == 1 ? " byte" : " bytes") +
              " of a partial record";
    }
    head += "\n";
    if (cutShort) {
      head += "; the file goes on past byte " + std::to_string(bytes_.size()) +
              ", out of the machine's reach: the rest is not listed\n";
    }
    out.Put(head);
    for (std::uint32_t i = 0; i < count_ && out.Good(); ++i) {
      if (targets_[i]) out.Put(Label(i) + ":\n");
      Line(out, FormatRecord(Record(i), i, count_), i, bytes_.subspan(i * RecordSize, RecordSize),
           RecordNote(Record(i)));
    }
    if (tail != 0) {
      std::string text = ".bytes ";
      for (std::size_t b = 0; b < tail; ++b) {
        if (b != 0) text += ", ";
        text += Hex(bytes_[count_ * RecordSize + b], 2);
      }
      Line(out, text, count_, bytes_.subspan(count_ * RecordSize));
    }
  }

 private:
  TZELKInstruction Record(std::uint32_t index) const {
    return machine::DecodeInstruction(bytes_.subspan(index * RecordSize).first<RecordSize>());
  }

  template <class Out>
  static void Line(Out& out, const std::string& text, std::size_t index,
                   std::span<const std::uint8_t> bytes, const std::string& note = {}) {
    std::string line = "    " + text;
    line.append(line.size() < kTextWidth ? kTextWidth - line.size() : 1, ' ');
    char number[16];
    std::snprintf(number, sizeof number, "; %04zu ", index);
    line += number;
    // By hand: a formatted print for each byte was most of the listing's time.
    constexpr const char* kDigits = "0123456789ABCDEF";
    for (std::uint8_t b : bytes) {
      const char hex[3] = {' ', kDigits[b >> 4], kDigits[b & 0xF]};
      line.append(hex, sizeof hex);
    }
    if (!note.empty()) line += "  " + note;
    line += '\n';
    out.Put(line);
  }

  std::span<const std::uint8_t> bytes_;
  std::uint32_t count_;
  std::vector<bool> targets_;
};

// A stream's text (zelk-dis writes to standard output as it goes), and a string's, which takes
// no stream: the page's module then links none, and no locale.
struct StreamOut {
  std::ostream& Stream;
  void Put(std::string_view text) {
    Stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  bool Good() const { return static_cast<bool>(Stream); }
};

struct StringOut {
  std::string Text;
  void Put(std::string_view text) { Text += text; }
  static bool Good() { return true; }
};

}  // namespace

std::string CharacterNote(std::uint32_t value) {
  if (value < 0x20 || value > 0x7E) return {};
  const char c = static_cast<char>(value);
  if (c == '\'' || c == '\\') return std::string("'\\") + c + "'";
  return std::string("'") + c + "'";
}

std::string RecordNote(const TZELKInstruction& record) {
  // A MOV of a printable character is almost always a piece of text.
  if (record.OpCode != static_cast<std::uint8_t>(OpCode::MOV) || record.Mode != ImmediateMode) {
    return {};
  }
  return CharacterNote(record.Operand1);
}

std::string FormatRecord(const TZELKInstruction& record, std::uint32_t index,
                         std::uint32_t recordCount) {
  std::optional<std::string> text = InstructionText(record, index, recordCount);
  return text ? *std::move(text) : RecordText(record);
}

void Disassemble(std::span<const std::uint8_t> bytes, bool cutShort, std::ostream& out) {
  StreamOut stream{out};
  Listing(bytes).Write(cutShort, stream);
}

std::string Disassemble(std::span<const std::uint8_t> bytes, bool cutShort) {
  StringOut text;
  Listing(bytes).Write(cutShort, text);
  return std::move(text.Text);
}

}  // namespace zelk::disassembler

// Lays the statements out as records, resolves names and encodes each record.
#include "assembler/assemble.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "assembler/listing.h"
#include "assembler/read_source.h"
#include "assembler/suggest.h"
#include "machine/instruction.h"
#include "syntax/keywords.h"

namespace zelk::assembler {
namespace {

using machine::CellMode;
using machine::ImmediateMode;
using machine::OperandUse;
using machine::RecordSize;
using machine::TZELKInstruction;

constexpr auto kCells = static_cast<std::int64_t>(machine::CellCount);
// Overwritten with the stack depth before every instruction.
constexpr auto kStackDepthCell = static_cast<std::int64_t>(machine::StackDepthCell);

enum class NameUse {
  Bare,    // a value outside brackets: a cell name there is a slip
  InCell,  // inside brackets
  Raw,     // directive fields: every name is its number
  Seek,    // a jump's seek mode: as Bare, and a slip may have meant a seek keyword
};

struct Symbol {
  enum class Kind { Label, Const, Cell } What = Kind::Label;
  Position Where;
  std::int64_t Order = 0;  // of its line, for the findings of its definition between the passes
  Expression Definition;   // Const and Cell
  enum class State { Pending, Evaluating, Done, Failed } Progress = State::Pending;
  std::int64_t Value = 0;
};

// A record index or count as the machine's 32-bit index: the wider value's low 32 bits.
std::int32_t AsIndex(std::uint64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// How a statement takes room in the program: the one property of its kind that both passes and
// the source map ask, so that a kind added is placed once.
enum class Room {
  None,         // a definition, or the reading's own (which never comes here)
  RecordStart,  // a label: no room, but it starts a record
  Records,      // whole records, each starting on a record boundary
  Bytes,        // loose bytes, wherever they fall
};

constexpr Room RoomOf(StatementKind kind) {
  switch (kind) {
    case StatementKind::Const:
    case StatementKind::Cell:
    case StatementKind::Include:
    case StatementKind::MacroStart:
    case StatementKind::MacroEnd:
    case StatementKind::MacroUse:
      return Room::None;
    case StatementKind::Label:
      return Room::RecordStart;
    case StatementKind::Instruction:
    case StatementKind::Record:
    case StatementKind::String:
      return Room::Records;
    case StatementKind::Bytes:
      return Room::Bytes;
  }
  return Room::None;
}

// The instruction's written form with its destination named, as an operand-order error shows it.
std::string DestinationForm(const machine::OpInfo& op) {
  const std::string mnemonic = syntax::ToLower(op.Mnemonic);
  if (op.Use2 == OperandUse::Destination) return mnemonic + " SOURCE, [DESTINATION]";
  if (op.Use2 == OperandUse::Source) return mnemonic + " [DESTINATION], SOURCE";
  return mnemonic + " [DESTINATION]";
}

class Encoder {
 public:
  Encoder(Reporter& report, ReadingPlace& place, const SourceFiles& files,
          SuggestionBudget& suggestions, bool keepPlaces)
      : report_(report),
        place_(place),
        files_(files),
        keepPlaces_(keepPlaces),
        suggestions_(suggestions) {}

  // Pass 1, a statement at a time: where each lands, the value of every label, the
  // definitions of the others (taken out of the statement).
  void LayOut(Statement& st) {
    bool stray = false;
    const std::size_t at = Advance(st, stray);
    if (stray && RoomOf(st.Kind) == Room::RecordStart) {
      Fail(st.Where, "label '" + st.Name + "' does not start a record: " + StrayBytes(at));
    } else if (stray) {
      Fail(st.Where, "record does not start on a record boundary: " + StrayBytes(at));
    }
    if (st.Kind == StatementKind::Label) {
      Define(st, Symbol::Kind::Label, static_cast<std::int64_t>(offset_ / RecordSize));
    } else if (st.Kind == StatementKind::Const) {
      Define(st, Symbol::Kind::Const, 0);
    } else if (st.Kind == StatementKind::Cell) {
      Define(st, Symbol::Kind::Cell, 0);
    }
    MapLines(st, at);
  }

  // Between the passes: the value of every name.
  void ResolveNames() {
    totalBytes_ = offset_;
    recordCount_ = offset_ / RecordSize;
    recordLines_.resize(recordCount_);
    if (keepPlaces_) records_.resize(recordCount_);
    for (auto& [name, symbol] : symbols_) {
      if (symbol.What != Symbol::Kind::Label) Resolve(name, symbol);
    }
    offset_ = 0;
  }

  std::size_t TotalBytes() const { return totalBytes_; }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

  // Pass 2, the same statements again in the same order: their bytes.
  void Emit(const Statement& st) {
    bool stray = false;
    const std::size_t at = Advance(st, stray);
    if (st.Kind == StatementKind::Instruction) {
      Put(EncodeInstruction(st, at / RecordSize + 1));
    } else if (st.Kind == StatementKind::String) {
      EmitString(st);
    } else if (st.Kind == StatementKind::Record) {
      EmitRecord(st);
    } else if (st.Kind == StatementKind::Bytes) {
      EmitBytes(st);
    }
  }

  std::vector<std::uint8_t> TakeBytes() { return std::move(bytes_); }

  // After pass 2: the line that made each record (for a record of loose bytes, the first .bytes
  // line in it) and the names that stand for records and cells.
  SourceMap TakeMap() {
    SourceMap map;
    map.RecordLines = std::move(recordLines_);
    map.RecordFiles = std::move(recordFiles_);
    map.Records = std::move(records_);
    for (int file = 0; file < files_.Count(); ++file) map.Files.push_back(files_.Name(file));
    for (const auto& [name, symbol] : symbols_) {
      if (symbol.What == Symbol::Kind::Label) {
        map.Labels[name] = static_cast<std::uint32_t>(symbol.Value);
      } else if (symbol.What == Symbol::Kind::Cell && symbol.Progress == Symbol::State::Done) {
        map.Cells[name] = static_cast<std::uint32_t>(symbol.Value);
      } else if (symbol.What == Symbol::Kind::Const && symbol.Progress == Symbol::State::Done) {
        map.Consts[name] = symbol.Value;
      }
    }
    return map;
  }

 private:
  void Fail(Position where, std::string message, std::string suggestion = {}) {
    report_.Error(where, std::move(message), std::move(suggestion));
  }
  void Warn(Position where, std::string message) { report_.Warning(where, std::move(message)); }

  // The lines of the records that a statement starting at byte `at` makes; the first statement
  // to touch a record gives its line.
  void MapLines(const Statement& st, std::size_t at) {
    std::size_t first = at / RecordSize;
    std::size_t end = first;
    const Room room = RoomOf(st.Kind);
    if (room == Room::Bytes && st.OperandCount != 0) {
      end = (at + st.OperandCount - 1) / RecordSize + 1;
    } else if (room == Room::Records) {
      end = first + RecordCount(st);
    }
    if (recordLines_.size() < end) {
      recordLines_.resize(end, 0);
      if (keepPlaces_) records_.resize(end);
    }
    for (; first < end; ++first) {
      if (recordLines_[first] != 0) continue;
      recordLines_[first] = st.Where.Line;
      if (keepPlaces_) records_[first] = PlaceOf(st);
      // Records are first touched in their order, so the runs grow at the end.
      if (recordFiles_.empty() || recordFiles_.back().File != st.Where.File) {
        recordFiles_.push_back(
            SourceMap::FileRun{static_cast<std::uint32_t>(first), st.Where.File});
      }
    }
  }

  // Where a statement stands and how the source's own lines brought it in.
  SourceMap::RecordPlace PlaceOf(const Statement& st) const {
    SourceMap::RecordPlace place;
    place.Where = st.Where;
    if (place_.Within != nullptr) {
      const ExpansionContext* outer = place_.Within;
      while (outer->Outer != nullptr) outer = outer->Outer;
      place.Use = outer->Use;
      place.From = SourceMap::RecordPlace::Via::Macro;
    } else if (place_.Included.Line != 0) {
      place.Use = place_.Included;
      place.From = SourceMap::RecordPlace::Via::Include;
    }
    return place;
  }

  // Moves offset_ past the statement and gives the offset it started at. A label or a record
  // after stray bytes (`stray`) starts the next record: after reporting them, carry on as if they
  // made a whole record, one slip, one error.
  std::size_t Advance(const Statement& st, bool& stray) {
    const std::size_t at = offset_;
    const Room room = RoomOf(st.Kind);
    if (room == Room::RecordStart || room == Room::Records) {
      stray = offset_ % RecordSize != 0;
      if (stray) offset_ = Realign(offset_);
      if (room == Room::Records) offset_ += RecordSize * RecordCount(st);
    } else if (room == Room::Bytes) {
      offset_ += st.OperandCount;
    }
    return at;
  }

  // After reporting stray bytes, carry on as if they made a whole record: one slip, one error.
  static std::size_t Realign(std::size_t offset) {
    return offset + RecordSize - offset % RecordSize;
  }

  static std::string StrayBytes(std::size_t offset) {
    return ".bytes before it left " + Plural(offset % RecordSize, "byte") + " over";
  }

  static std::size_t RecordCount(const Statement& st) {
    if (st.Kind != StatementKind::String) return 1;
    // Sized from the text even when the operands are wrong, so that later labels stay put.
    for (const Operand& operand : st.Operands) {
      if (operand.Form == OperandForm::String) return operand.Text.size() + 1;
    }
    return 1;
  }

  void Define(Statement& st, Symbol::Kind kind, std::int64_t value) {
    const std::string spelled(SpelledName(st.Name));
    if (syntax::LookUpSeekKeyword(spelled)) {
      Fail(st.Where, "'" + spelled + "' is a seek keyword and cannot be a name");
      return;
    }
    auto [it, fresh] = symbols_.try_emplace(st.Name);
    if (!fresh) {
      Fail(st.Where, "'" + spelled + "' is already defined " +
                         LineOfFile(it->second.Where, st.Where, files_));
      return;
    }
    Symbol& symbol = it->second;
    symbol.What = kind;
    symbol.Where = st.Where;
    symbol.Order = place_.Order;
    if (kind == Symbol::Kind::Label) {
      symbol.Value = value;
      symbol.Progress = Symbol::State::Done;
    } else {
      symbol.Definition = std::move(st.Definition);
    }
  }

  // Constants may refer to names defined further down; a definition through itself has no value.
  std::optional<std::int64_t> Resolve(const std::string& name, Symbol& symbol) {
    switch (symbol.Progress) {
      case Symbol::State::Done:
        return symbol.Value;
      case Symbol::State::Failed:
        return std::nullopt;
      case Symbol::State::Evaluating:
        place_.Order = symbol.Order;
        Fail(symbol.Where, "'" + name + "' is defined in terms of itself");
        symbol.Progress = Symbol::State::Failed;
        return std::nullopt;
      case Symbol::State::Pending:
        break;
    }
    Settle(symbol);
    if (symbol.Progress != Symbol::State::Done) return std::nullopt;
    return symbol.Value;
  }

  // Depth first through the names that the definition uses, on a stack of its own: a chain of
  // definitions, each naming the next, may be as long as the source. A definition is evaluated
  // once every pending name in it is settled, so Evaluate finds no pending name and never comes
  // back here; a name still being evaluated then is a cycle.
  void Settle(Symbol& first) {
    struct Frame {
      Symbol* What;
      std::size_t NextTerm;
    };
    std::vector<Frame> stack{{&first, 0}};
    first.Progress = Symbol::State::Evaluating;
    while (!stack.empty()) {
      Frame& top = stack.back();
      const std::vector<Term>& terms = top.What->Definition.Terms;
      Symbol* pending = nullptr;
      while (pending == nullptr && top.NextTerm < terms.size()) {
        const Term& term = terms[top.NextTerm++];
        if (!term.IsName) continue;
        auto it = symbols_.find(term.Name);
        if (it != symbols_.end() && it->second.Progress == Symbol::State::Pending) {
          pending = &it->second;
        }
      }
      if (pending != nullptr) {
        pending->Progress = Symbol::State::Evaluating;
        stack.push_back(Frame{pending, 0});
        continue;
      }
      Symbol& symbol = *top.What;
      stack.pop_back();
      place_.Order = symbol.Order;
      const std::optional<std::int64_t> value = Evaluate(symbol.Definition, NameUse::Raw);
      if (symbol.Progress == Symbol::State::Failed) continue;
      symbol.Progress = value ? Symbol::State::Done : Symbol::State::Failed;
      symbol.Value = value.value_or(0);
    }
  }

  std::optional<std::int64_t> Evaluate(const Expression& expr, NameUse use) {
    std::int64_t sum = 0;
    bool ok = true;
    for (const Term& term : expr.Terms) {
      std::int64_t value = term.Value;
      if (term.IsName) {
        const std::optional<std::int64_t> named = Lookup(term, use);
        if (!named) {
          ok = false;
          continue;
        }
        value = *named;
      }
      sum += term.Negative ? -value : value;
    }
    if (!ok) return std::nullopt;
    // Every name's value already fits 32 bits, so a sum of a line's terms cannot overflow.
    if (sum < std::numeric_limits<std::int32_t>::min() ||
        sum > std::numeric_limits<std::uint32_t>::max()) {
      Fail(expr.Where, "value " + std::to_string(sum) + " does not fit 32 bits");
      return std::nullopt;
    }
    return sum;
  }

  std::optional<std::int64_t> Lookup(const Term& term, NameUse use) {
    if (syntax::LookUpSeekKeyword(term.Name)) {
      Fail(term.Where,
           "'" + term.Name + "' is a seek keyword; it can only be the second operand of a jump");
      return std::nullopt;
    }
    auto it = symbols_.find(term.Name);
    if (it == symbols_.end()) {
      std::string suggestion = Suggestion(term.Name, use == NameUse::Seek);
      std::string message = "undefined name '" + std::string(SpelledName(term.Name)) + "'" +
                            Nearest::HintOf(suggestion);
      Fail(term.Where, std::move(message), std::move(suggestion));
      return std::nullopt;
    }
    if (it->second.What == Symbol::Kind::Cell && use == NameUse::Bare) {
      Fail(term.Where, "'" + term.Name + "' names a cell: write [" + term.Name + "]");
      return std::nullopt;
    }
    return Resolve(it->first, it->second);
  }

  // The defined name, or with a seek mode the keyword, that an undefined name may have been
  // meant as.
  std::string Suggestion(const std::string& name, bool seekKeywords) {
    const std::string key = (seekKeywords ? "seek:" : "") + name;
    auto [it, fresh] = suggested_.try_emplace(key);
    if (!fresh || !suggestions_.Spend(symbols_.size() + 4)) return it->second;
    Nearest nearest(SpelledName(name));
    if (seekKeywords) {
      for (const syntax::SeekKeyword& keyword : syntax::SeekKeywords)
        nearest.Consider(keyword.Name);
    }
    for (const auto& [other, symbol] : symbols_) nearest.Consider(SpelledName(other));
    it->second = nearest.Best();
    return it->second;
  }

  std::optional<std::uint32_t> Word(const Expression& expr, NameUse use) {
    const std::optional<std::int64_t> value = Evaluate(expr, use);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);  // negative values become their 32-bit pattern
  }

  std::optional<std::uint8_t> Byte(const Operand& operand, const char* what) {
    const std::optional<std::int64_t> value = Evaluate(operand.Expr, NameUse::Raw);
    if (!value) return std::nullopt;
    if (*value < 0 || *value > 0xFF) {
      Fail(operand.Where,
           std::string(what) + " " + std::to_string(*value) + " does not fit a byte (0 to 255)");
      return std::nullopt;
    }
    return static_cast<std::uint8_t>(*value);
  }

  void Put(const TZELKInstruction& ins) {
    const machine::RecordBytes record = machine::EncodeInstruction(ins);
    bytes_.insert(bytes_.end(), record.begin(), record.end());
  }

  // Pads the output when a statement is in error, so that the layout of pass 1 still holds.
  void PutZeros(std::size_t count) { bytes_.insert(bytes_.end(), count, 0); }

  bool PlainValues(const Statement& st, const char* directive) {
    bool ok = true;
    for (const Operand& operand : st.Operands) {
      if (operand.Form != OperandForm::Value) {
        Fail(operand.Where, std::string(directive) + " takes plain values, not cells or strings");
        ok = false;
      }
    }
    return ok;
  }

  void EmitRecord(const Statement& st) {
    if (st.OperandCount != 4) {
      Fail(st.Where, ".record takes 4 values: operation code, mode, operand 1, operand 2");
      return PutZeros(RecordSize);
    }
    if (!PlainValues(st, ".record")) return PutZeros(RecordSize);
    const std::optional<std::uint8_t> code = Byte(st.Operands[0], "operation code");
    const std::optional<std::uint8_t> mode = Byte(st.Operands[1], "mode");
    const std::optional<std::uint32_t> first = Word(st.Operands[2].Expr, NameUse::Raw);
    const std::optional<std::uint32_t> second = Word(st.Operands[3].Expr, NameUse::Raw);
    if (!code || !mode || !first || !second) return PutZeros(RecordSize);
    Put(TZELKInstruction{*code, *mode, *first, *second});
  }

  void EmitBytes(const Statement& st) {
    if (st.OperandCount == 0) Fail(st.Where, ".bytes takes at least one value");
    ForEachValue(st, [&](const Operand& operand) {
      std::optional<std::uint8_t> byte;
      if (operand.Form != OperandForm::Value) {
        Fail(operand.Where, ".bytes takes plain values, not cells or strings");
      } else if (st.PlainValues) {
        byte = Byte(operand, "byte");
      }
      bytes_.push_back(byte.value_or(0));
    });
  }

  // A cell that the machine has not got: the instruction fails with ERangeError when it runs.
  void CheckCell(const Operand& operand, std::uint32_t index) {
    const std::int64_t shown = static_cast<std::int32_t>(index);
    if (index >= kCells) {
      Warn(operand.Where, "cell " + std::to_string(index < 0x80000000u ? index : shown) +
                              " is outside the cells 0 to 65535");
    }
  }

  void CheckWrite(const Operand& operand, std::uint32_t index) {
    if (index == kStackDepthCell) {
      Warn(operand.Where,
           "cell 255 is overwritten with the stack depth before every instruction: this write "
           "is lost");
    }
  }

  // A text whose cells reach into another's from a different first cell spoils one of them: its
  // letters or its 0 are written over. One from the same first cell replaces the other whole (a
  // buffer used again), and is no fault.
  void CheckTextOverlap(Position where, std::int64_t first, std::int64_t last) {
    const auto other = [&]() -> std::optional<std::pair<std::int64_t, TextCells>> {
      auto next = texts_.upper_bound(first);
      if (next != texts_.end() && next->first <= last) return *next;
      if (next != texts_.begin() && std::prev(next)->first != first &&
          std::prev(next)->second.Last >= first) {
        return *std::prev(next);
      }
      return std::nullopt;
    }();
    if (other) {
      const Position& at = other->second.Where;
      std::string line = "line " + std::to_string(at.Line);
      if (at.File != where.File) line += " of " + files_.Name(at.File);
      Warn(where, "the text and its 0 take the cells " + std::to_string(first) + " to " +
                      std::to_string(last) + ", overlapping the cells " +
                      std::to_string(other->first) + " to " + std::to_string(other->second.Last) +
                      " of the text of " + line + ": one writes over the other's letters or 0");
    }
    texts_[first] = TextCells{last, where};
  }

  void EmitString(const Statement& st) {
    const std::size_t records = RecordCount(st);
    const bool shape = st.OperandCount == 2 && st.Operands[0].Form == OperandForm::Cell &&
                       st.Operands[1].Form == OperandForm::String;
    if (!shape) {
      Fail(st.Where, ".string takes a cell and a text: .string [index], \"text\"");
      return PutZeros(RecordSize * records);
    }
    const std::optional<std::uint32_t> base = Word(st.Operands[0].Expr, NameUse::InCell);
    if (!base) return PutZeros(RecordSize * records);
    const std::u16string& text = st.Operands[1].Text;
    const std::int64_t first = static_cast<std::int32_t>(*base) < 0
                                   ? static_cast<std::int32_t>(*base)
                                   : std::int64_t{*base};
    const std::int64_t last = first + static_cast<std::int64_t>(text.size());
    if (first < 0 || last >= kCells) {
      Warn(st.Operands[0].Where, "the text and its 0 take the cells " + std::to_string(first) +
                                     " to " + std::to_string(last) +
                                     ", outside the cells 0 to 65535");
    } else if (first <= kStackDepthCell && kStackDepthCell <= last) {
      Warn(st.Operands[0].Where,
           "the text and its 0 take cell 255, which is overwritten with the stack depth before "
           "every instruction");
    }
    CheckTextOverlap(st.Operands[0].Where, first, last);
    const auto mov = static_cast<std::uint8_t>(machine::OpCode::MOV);
    for (std::size_t i = 0; i <= text.size(); ++i) {
      const std::uint32_t unit = i < text.size() ? text[i] : 0;
      Put(TZELKInstruction{mov, ImmediateMode, unit, *base + static_cast<std::uint32_t>(i)});
    }
  }

  // Encodes one instruction; P is the index of the record after it.
  TZELKInstruction EncodeInstruction(const Statement& st, std::size_t p) {
    const machine::OpInfo& op = st.Op;
    const std::string mnemonic(op.Mnemonic);
    TZELKInstruction ins{static_cast<std::uint8_t>(op.Code), ImmediateMode, 0, 0};

    const std::array<OperandUse, 2> uses{op.Use1, op.Use2};
    std::size_t most = 0;
    std::size_t optional = 0;
    for (OperandUse use : uses) {
      if (use != OperandUse::None) ++most;
      if (use == OperandUse::PopTarget || use == OperandUse::SeekMode) ++optional;
    }
    const std::size_t least = most - optional;
    if (st.OperandCount < least || st.OperandCount > most) {
      const std::string count =
          least == most ? Plural(most, "operand")
                        : std::to_string(least) + " or " + std::to_string(most) + " operands";
      Fail(st.Where, mnemonic + " takes " + count);
      return ins;
    }

    // The Mode byte that each mode-deciding operand asks for; they must agree. An operand in
    // error asks for none: its one slip is its one error.
    std::optional<std::uint8_t> mode;
    bool mixed = false;
    auto want = [&](std::uint8_t wanted, const Operand& operand) {
      if (mode && *mode != wanted && !mixed) {
        mixed = true;
        Fail(operand.Where,
             mnemonic + " cannot mix a value and a cell: one Mode byte covers both operands");
      }
      mode = wanted;
    };
    std::array<std::uint32_t, 2> fields{0, 0};
    std::optional<syntax::SeekKeyword> keyword;
    std::array<bool, 2> valued{false, false};

    for (std::size_t i = 0; i < st.Operands.size(); ++i) {
      const Operand& operand = st.Operands[i];
      const std::string where = "operand " + std::to_string(i + 1) + " of " + mnemonic;
      if (operand.Form == OperandForm::String) {
        Fail(operand.Where, "a string is only allowed in .string");
        continue;
      }
      if (operand.Form == OperandForm::Indirect && uses[i] != OperandUse::ReadIntTarget) {
        Fail(operand.Where, "only READINT takes [[cell]]");
        continue;
      }
      std::optional<std::uint32_t> value;
      switch (uses[i]) {
        case OperandUse::None:
          break;
        case OperandUse::Source:
          if (operand.Form == OperandForm::Cell) {
            value = Word(operand.Expr, NameUse::InCell);
            if (value) want(CellMode, operand);
          } else {
            value = Word(operand.Expr, NameUse::Bare);
            if (value) want(ImmediateMode, operand);
          }
          break;
        case OperandUse::Destination:
          if (operand.Form != OperandForm::Cell) {
            Fail(operand.Where, where +
                                    " is the destination, a cell: write it in brackets, as in " +
                                    DestinationForm(op));
            continue;
          }
          value = Word(operand.Expr, NameUse::InCell);
          break;
        case OperandUse::TextStart:
          if (operand.Form != OperandForm::Cell) {
            Fail(operand.Where, where + " is a cell: write it in brackets");
            continue;
          }
          value = Word(operand.Expr, NameUse::InCell);
          break;
        case OperandUse::PopTarget:
          if (operand.Form != OperandForm::Cell) {
            Fail(operand.Where,
                 "POP takes a cell, written in brackets, or no operand to drop the top");
            continue;
          }
          value = Word(operand.Expr, NameUse::InCell);
          if (value) want(CellMode, operand);
          break;
        case OperandUse::ReadIntTarget:
          if (operand.Form == OperandForm::Value) {
            Fail(operand.Where, "READINT takes [cell] or [[cell]]");
            continue;
          }
          value = Word(operand.Expr, NameUse::InCell);
          if (value) want(operand.Form == OperandForm::Cell ? CellMode : ImmediateMode, operand);
          break;
        case OperandUse::SeekMode:
          if (operand.Form != OperandForm::Value) {
            Fail(operand.Where, "the seek mode is a number or a seek keyword, not a cell");
            continue;
          }
          if (operand.Expr.Terms.size() == 1 && operand.Expr.Terms[0].IsName &&
              !operand.Expr.Terms[0].Negative) {
            keyword = syntax::LookUpSeekKeyword(operand.Expr.Terms[0].Name);
          }
          value = keyword ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(keyword->Mode))
                          : Word(operand.Expr, NameUse::Seek);
          break;
      }
      if (!value) continue;
      fields[i] = *value;
      valued[i] = true;
    }
    // Warnings only for an instruction without errors, whose every value is known.
    bool whole = !mixed;
    for (std::size_t i = 0; i < st.Operands.size(); ++i) whole = whole && valued[i];

    if (keyword) {
      // X is the machine's seek run backwards, so that the jump lands on the target.
      const Operand& target = st.Operands[0];
      if (target.Form == OperandForm::Cell) {
        Fail(st.Operands[1].Where,
             "'" + syntax::ToLower(keyword->Name) +
                 "' needs a target, not a cell: give a cell's jump a numeric seek mode");
        whole = false;
      } else {
        const auto seekMode = static_cast<std::uint32_t>(keyword->Mode);
        fields[0] =
            *machine::JumpOperand(seekMode, AsIndex(fields[0]), AsIndex(p), AsIndex(recordCount_));
      }
    }

    ins.Mode = op.UsesMode ? mode.value_or(ImmediateMode) : ImmediateMode;
    ins.Operand1 = fields[0];
    ins.Operand2 = fields[1];
    if (whole) Check(st, ins, p);
    return ins;
  }

  // The warnings: what assembles but cannot be meant.
  void Check(const Statement& st, const TZELKInstruction& ins, std::size_t p) {
    const machine::OpInfo& op = st.Op;
    const std::array<OperandUse, 2> uses{op.Use1, op.Use2};
    const std::array<std::uint32_t, 2> fields{ins.Operand1, ins.Operand2};
    for (std::size_t i = 0; i < st.Operands.size(); ++i) {
      const Operand& operand = st.Operands[i];
      if (operand.Form != OperandForm::Cell && operand.Form != OperandForm::Indirect) continue;
      CheckCell(operand, fields[i]);
      const bool writes =
          uses[i] == OperandUse::Destination || uses[i] == OperandUse::PopTarget ||
          (uses[i] == OperandUse::ReadIntTarget && operand.Form == OperandForm::Cell);
      if (writes) CheckWrite(operand, fields[i]);
    }
    if (op.DividesByOperand2 && ins.Mode == ImmediateMode && ins.Operand2 == 0) {
      Warn(st.Operands[1].Where,
           "division by zero: this " + std::string(op.Mnemonic) + " fails whenever it runs");
    }
    if (machine::IsJump(op) && ins.Mode == ImmediateMode) {
      const std::optional<std::int32_t> target =
          machine::JumpTarget(ins.Operand2, ins.Operand1, AsIndex(p), AsIndex(recordCount_));
      if (target && *target < 0) {
        Warn(st.Operands[0].Where, "this jump lands on record " + std::to_string(*target) +
                                       ", before the program's first record");
      } else if (target && static_cast<std::size_t>(*target) > recordCount_) {
        Warn(st.Operands[0].Where, "this jump lands on record " + std::to_string(*target) +
                                       ", past the end of the program's " +
                                       Plural(recordCount_, "record"));
      }
    }
  }

  Reporter& report_;
  ReadingPlace& place_;
  const SourceFiles& files_;
  std::map<std::string, Symbol> symbols_;
  std::size_t offset_ = 0;  // where the next statement lands, in bytes, in either pass
  std::size_t recordCount_ = 0;
  std::size_t totalBytes_ = 0;
  std::vector<int> recordLines_;
  std::vector<SourceMap::FileRun> recordFiles_;
  const bool keepPlaces_;
  std::vector<SourceMap::RecordPlace> records_;  // only when keepPlaces_
  std::vector<std::uint8_t> bytes_;
  SuggestionBudget& suggestions_;
  std::map<std::string, std::string> suggested_;
  // The cells of each .string so far, by its first cell.
  struct TextCells {
    std::int64_t Last = 0;
    Position Where;
  };
  std::map<std::int64_t, TextCells> texts_;
};

}  // namespace

int SourceMap::FileOf(std::uint32_t record) const {
  auto after = std::upper_bound(RecordFiles.begin(), RecordFiles.end(), record,
                                [](std::uint32_t r, const FileRun& run) { return r < run.First; });
  if (after == RecordFiles.begin() || record >= RecordLines.size()) return 0;
  return std::prev(after)->File;
}

std::string StatementText(std::string_view line) {
  std::size_t end = 0;
  char quote = 0;
  for (; end < line.size(); ++end) {
    const char c = line[end];
    if (quote != 0) {
      if (c == '\\' && end + 1 < line.size()) {
        ++end;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      break;
    }
  }
  constexpr std::string_view kBlank = " \t\r";
  std::string_view text = line.substr(0, end);
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of(kBlank) - first + 1);
  return ShowLine(text);
}

std::string ProgramHash(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3u;
  }
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<std::size_t>(i)] = kDigits[hash & 0xF];
  return text;
}

AssemblyResult Assemble(SourceFiles& files, ListingOut* listing, RecordPlaces places) {
  Diagnostics found;
  ReadingPlace place;
  Reporter report(found, place, &files);
  SuggestionBudget suggestions;
  Encoder encoder(report, place, files, suggestions, places == RecordPlaces::Kept);
  // Two passes over the text, a statement at a time, rather than one over a list of them: a
  // statement takes many times the room of its text. The second meets the lexical and syntax
  // errors (and the warnings) of the first again, and the reading's own; they are reported once.
  const bool whole = ReadSource(
      files, found, place, [&](Statement& st) { encoder.LayOut(st); }, {}, &suggestions);
  AssemblyResult result;
  // Cut short, the reading has no program to give, and a second pass would read as far again.
  if (whole) {
    encoder.ResolveNames();
    place = ReadingPlace{};
    Diagnostics again;
    std::optional<ListingWriter> lines;
    if (listing != nullptr) lines.emplace(*listing, files, encoder.TotalBytes());
    LineHandler onLine;
    if (lines) {
      onLine = [&](const SourceLine& line, bool expanded) {
        lines->Line(line, expanded, encoder.Bytes());
      };
    }
    ReadSource(
        files, again, place,
        [&](Statement& st) {
          again.clear();
          encoder.Emit(st);
        },
        onLine);
    if (lines) lines->Finish(encoder.Bytes());
    result.Bytes = encoder.TakeBytes();
    result.Map = encoder.TakeMap();
  }
  // They come from two passes; the reader wants them in the order of the text.
  std::stable_sort(found.begin(), found.end(), InSourceOrder);
  for (Diagnostic& d : found) {
    (d.Level == Severity::Warning ? result.Warnings : result.Errors).push_back(std::move(d));
  }
  return result;
}

AssemblyResult Assemble(std::string_view source, RecordPlaces places) {
  SourceFiles files("", source);
  return Assemble(files, nullptr, places);
}

}  // namespace zelk::assembler

// Lays the statements out as records, resolves names and encodes each record.
#include "assembler/assemble.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "assembler/parse_source.h"
#include "machine/instruction.h"
#include "syntax/keywords.h"

namespace zelk::assembler {
namespace {

using machine::CellMode;
using machine::ImmediateMode;
using machine::OperandUse;
using machine::RecordSize;
using machine::TZELKInstruction;

enum class NameUse {
  Bare,    // a value outside brackets: a cell name there is a slip
  InCell,  // inside brackets
  Raw,     // directive fields: every name is its number
};

struct Symbol {
  enum class Kind { Label, Const, Cell } What = Kind::Label;
  Position Where;
  Expression Definition;  // Const and Cell
  enum class State { Pending, Evaluating, Done, Failed } Progress = State::Pending;
  std::int64_t Value = 0;
};

// A record index or count as the machine's 32-bit index: the wider value's low 32 bits.
std::int32_t AsIndex(std::uint64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::string Plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

class Encoder {
 public:
  explicit Encoder(Diagnostics& errors) : errors_(errors) {}

  // Pass 1, a statement at a time: where each lands, the value of every label, the
  // definitions of the others (taken out of the statement).
  void LayOut(Statement& st) {
    bool stray = false;
    const std::size_t at = Advance(st, stray);
    switch (st.Kind) {
      case StatementKind::Label:
        if (stray) {
          Fail(st.Where, "label '" + st.Name + "' does not start a record: " + StrayBytes(at));
        }
        Define(st, Symbol::Kind::Label, static_cast<std::int64_t>(offset_ / RecordSize));
        break;
      case StatementKind::Const:
        Define(st, Symbol::Kind::Const, 0);
        break;
      case StatementKind::Cell:
        Define(st, Symbol::Kind::Cell, 0);
        break;
      case StatementKind::Instruction:
      case StatementKind::Record:
      case StatementKind::String:
        if (stray) {
          Fail(st.Where, "record does not start on a record boundary: " + StrayBytes(at));
        }
        break;
      case StatementKind::Bytes:
        break;
    }
    MapLines(st, at);
  }

  // Between the passes: the value of every name.
  void ResolveNames() {
    recordCount_ = offset_ / RecordSize;
    recordLines_.resize(recordCount_);
    for (auto& [name, symbol] : symbols_) {
      if (symbol.What != Symbol::Kind::Label) Resolve(name, symbol);
    }
    offset_ = 0;
  }

  // Pass 2, the same statements again in the same order: their bytes.
  void Emit(const Statement& st) {
    bool stray = false;
    const std::size_t at = Advance(st, stray);
    switch (st.Kind) {
      case StatementKind::Label:
      case StatementKind::Const:
      case StatementKind::Cell:
        return;
      case StatementKind::Instruction:
        return Put(EncodeInstruction(st, at / RecordSize + 1));
      case StatementKind::String:
        return EmitString(st);
      case StatementKind::Record:
        return EmitRecord(st);
      case StatementKind::Bytes:
        return EmitBytes(st);
    }
  }

  std::vector<std::uint8_t> TakeBytes() { return std::move(bytes_); }

  // After pass 2: the line that made each record (for a record of loose bytes, the first .bytes
  // line in it) and the names that stand for records and cells.
  SourceMap TakeMap() {
    SourceMap map;
    map.RecordLines = std::move(recordLines_);
    for (const auto& [name, symbol] : symbols_) {
      if (symbol.What == Symbol::Kind::Label) {
        map.Labels[name] = static_cast<std::uint32_t>(symbol.Value);
      } else if (symbol.What == Symbol::Kind::Cell && symbol.Progress == Symbol::State::Done) {
        map.Cells[name] = static_cast<std::uint32_t>(symbol.Value);
      }
    }
    return map;
  }

 private:
  void Fail(Position where, std::string message) {
    errors_.push_back(Diagnostic{where, std::move(message)});
  }

  // The lines of the records that a statement starting at byte `at` makes; the first statement
  // to touch a record gives its line.
  void MapLines(const Statement& st, std::size_t at) {
    std::size_t first = at / RecordSize;
    std::size_t end = first;
    if (st.Kind == StatementKind::Bytes && st.OperandCount != 0) {
      end = (at + st.OperandCount - 1) / RecordSize + 1;
    } else if (st.Kind == StatementKind::Instruction || st.Kind == StatementKind::Record ||
               st.Kind == StatementKind::String) {
      end = first + RecordCount(st);
    }
    if (recordLines_.size() < end) recordLines_.resize(end, 0);
    for (; first < end; ++first) {
      if (recordLines_[first] == 0) recordLines_[first] = st.Where.Line;
    }
  }

  // Moves offset_ past the statement and gives the offset it started at. A label or a record
  // after stray bytes (`stray`) starts the next record: after reporting them, carry on as if they
  // made a whole record, one slip, one error.
  std::size_t Advance(const Statement& st, bool& stray) {
    const std::size_t at = offset_;
    switch (st.Kind) {
      case StatementKind::Const:
      case StatementKind::Cell:
        break;
      case StatementKind::Label:
      case StatementKind::Instruction:
      case StatementKind::Record:
      case StatementKind::String:
        stray = offset_ % RecordSize != 0;
        if (stray) offset_ = Realign(offset_);
        if (st.Kind != StatementKind::Label) offset_ += RecordSize * RecordCount(st);
        break;
      case StatementKind::Bytes:
        offset_ += st.OperandCount;
        break;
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
    if (syntax::LookUpSeekKeyword(st.Name)) {
      Fail(st.Where, "'" + st.Name + "' is a seek keyword and cannot be a name");
      return;
    }
    auto [it, fresh] = symbols_.try_emplace(st.Name);
    if (!fresh) {
      Fail(st.Where,
           "'" + st.Name + "' is already defined on line " + std::to_string(it->second.Where.Line));
      return;
    }
    Symbol& symbol = it->second;
    symbol.What = kind;
    symbol.Where = st.Where;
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
      Fail(term.Where, "undefined name '" + term.Name + "'");
      return std::nullopt;
    }
    if (it->second.What == Symbol::Kind::Cell && use == NameUse::Bare) {
      Fail(term.Where, "'" + term.Name + "' names a cell: write [" + term.Name + "]");
      return std::nullopt;
    }
    return Resolve(it->first, it->second);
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

    // The Mode byte that each mode-deciding operand asks for; they must agree.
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
            want(CellMode, operand);
            value = Word(operand.Expr, NameUse::InCell);
          } else {
            want(ImmediateMode, operand);
            value = Word(operand.Expr, NameUse::Bare);
          }
          break;
        case OperandUse::Target:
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
          want(CellMode, operand);
          value = Word(operand.Expr, NameUse::InCell);
          break;
        case OperandUse::ReadIntTarget:
          if (operand.Form == OperandForm::Value) {
            Fail(operand.Where, "READINT takes [cell] or [[cell]]");
            continue;
          }
          want(operand.Form == OperandForm::Cell ? CellMode : ImmediateMode, operand);
          value = Word(operand.Expr, NameUse::InCell);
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
                          : Word(operand.Expr, NameUse::Bare);
          break;
      }
      if (value) fields[i] = *value;
    }

    if (keyword) {
      // X is the machine's seek run backwards, so that the jump lands on the target.
      const Operand& target = st.Operands[0];
      if (target.Form == OperandForm::Cell) {
        Fail(st.Operands[1].Where,
             "'" + syntax::ToLower(keyword->Name) +
                 "' needs a target, not a cell: give a cell's jump a numeric seek mode");
      } else {
        const auto seekMode = static_cast<std::uint32_t>(keyword->Mode);
        fields[0] =
            *machine::JumpOperand(seekMode, AsIndex(fields[0]), AsIndex(p), AsIndex(recordCount_));
      }
    }

    ins.Mode = op.UsesMode ? mode.value_or(ImmediateMode) : ImmediateMode;
    ins.Operand1 = fields[0];
    ins.Operand2 = fields[1];
    return ins;
  }

  Diagnostics& errors_;
  std::map<std::string, Symbol> symbols_;
  std::size_t offset_ = 0;  // where the next statement lands, in bytes, in either pass
  std::size_t recordCount_ = 0;
  std::vector<int> recordLines_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

AssemblyResult Assemble(std::string_view source) {
  Diagnostics found;
  Encoder encoder(found);
  // Two passes over the text, a statement at a time, rather than one over a list of them: a
  // statement takes many times the room of its text. The second meets the lexical and syntax
  // errors (and the warnings) of the first again; they are reported once.
  ParseSource(source, found, [&](Statement& st) { encoder.LayOut(st); });
  encoder.ResolveNames();
  Diagnostics again;
  ParseSource(source, again, [&](Statement& st) {
    again.clear();
    encoder.Emit(st);
  });
  AssemblyResult result;
  result.Bytes = encoder.TakeBytes();
  result.Map = encoder.TakeMap();
  // They come from two passes; the reader wants them in the order of the text.
  std::stable_sort(found.begin(), found.end(), InSourceOrder);
  for (Diagnostic& d : found) {
    (d.Level == Severity::Warning ? result.Warnings : result.Errors).push_back(std::move(d));
  }
  return result;
}

}  // namespace zelk::assembler

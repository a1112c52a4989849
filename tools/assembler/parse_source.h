// Turns the lines of assembly text into statements, one at a time, through includes and macros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/diagnostic.h"
#include "assembler/lex_line.h"
#include "assembler/source_files.h"
#include "machine/instruction.h"

namespace zelk::assembler {

// One term of a sum: a number or a name, with the sign that the '+' and '-' before it give.
struct Term {
  bool Negative = false;
  bool IsName = false;
  std::string Name;
  std::int64_t Value = 0;
  Position Where;
};

struct Expression {
  std::vector<Term> Terms;
  Position Where;
};

enum class OperandForm {
  Value,     // 5
  Cell,      // [5]
  Indirect,  // [[5]]
  String,    // "text"
};

struct Operand {
  OperandForm Form = OperandForm::Value;
  Expression Expr;      // all forms but String
  std::u16string Text;  // String
  Position Where;
};

// A macro: the lines between .macro and .endm, kept as views of their file's text.
struct Macro {
  std::string Name;
  Position Where;
  std::vector<std::string> Params;
  std::vector<SourceLine> Body;
  std::set<std::string, std::less<>> Locals;  // the labels its body defines
};

using MacroTable = std::map<std::string, Macro, std::less<>>;

// One use of a macro, while its body is read.
struct Expansion {
  const Macro* Of = nullptr;
  std::vector<std::vector<Token>> Args;
  std::uint32_t Number = 0;  // counted from 1 in the order of reading, in either pass
  ExpansionContext Context;
};

// The tokens of a line of a macro's body: each parameter gives the tokens of its argument, and
// each name of a label of the body names that expansion's own label.
class ExpandingLexer final : public TokenSource {
 public:
  ExpandingLexer(const SourceLine& line, Reporter& report, const Expansion& expansion)
      : lexer_(line, report), expansion_(expansion) {}

  Token Next() override;
  bool Complete() const override { return lexer_.Complete(); }

 private:
  LineLexer lexer_;
  const Expansion& expansion_;
  const std::vector<Token>* argument_ = nullptr;
  std::size_t next_ = 0;
};

enum class StatementKind {
  Label,
  Instruction,
  Const,
  Cell,
  String,
  Record,
  Bytes,
  // Read by ReadSource itself, never handed on:
  Include,
  MacroStart,
  MacroEnd,
  MacroUse,
};

// No statement but .bytes uses more than four operands; with more it is in error for their count.
inline constexpr std::size_t KeptOperands = 4;

struct Statement {
  StatementKind Kind = StatementKind::Instruction;
  Position Where;                // the mnemonic, the directive or the label
  machine::OpInfo Op{};          // Instruction
  std::string Name;              // Label, Const, Cell, MacroStart, MacroUse
  Expression Definition;         // Const, Cell
  std::size_t OperandCount = 0;  // Instruction and the data directives
  // The first KeptOperands, and the first string after them (it sizes a .string of the wrong
  // shape). None for .bytes: a line may hold millions of them, so ForEachValue reads them again.
  std::vector<Operand> Operands;
  bool PlainValues = true;  // every operand is a plain value, neither a cell nor a string
  // Bytes: the line, to be read again, and the expansion it was read in, if any.
  SourceLine Line;
  const Expansion* Within = nullptr;
  std::string Path;                 // Include: the file's name as written (UTF-8)
  std::vector<std::string> Params;  // MacroStart
  bool Broken = false;  // MacroStart: the line is in error, but its body still ends at .endm
  std::vector<std::vector<Token>> Args;  // MacroUse
};

using StatementHandler = std::function<void(Statement&)>;

// Told of every line as it is read: the lines of each file in their order, an included file's
// lines where it is included, a macro's body once where it is defined and again, expanded, at
// each use.
using LineHandler = std::function<void(const SourceLine& line, bool expanded)>;

// Hands each statement to `handle` as it is read, in the order of reading, and keeps none: a
// pass over a long source needs little more room than the texts. A line with a malformed token
// gives its labels only, a statement with any other slip gives nothing; either is reported.
// `place` follows the reading, for whoever else reports what they find in the statements.
void ReadSource(SourceFiles& files, Diagnostics& errors, ReadingPlace& place,
                const StatementHandler& handle, const LineHandler& onLine = {});

// The operands of a .bytes statement from ReadSource, read again from the source text (which
// must still be there, as must the expansion while its body is read), one at a time.
void ForEachValue(const Statement& bytes, const std::function<void(const Operand&)>& each);

// The most macro expansions inside each other and the most included files inside each other.
inline constexpr std::size_t MostNesting = 100;
// The most lines that all the expansions of macros may give, so that a few macros each using
// the last twice cannot hold the assembler for ever.
inline constexpr std::uint64_t MostExpandedLines = 1000000;

}  // namespace zelk::assembler

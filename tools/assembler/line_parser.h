// Parses one line's tokens into its labels and its statement.
#pragma once

#include <algorithm>
#include <array>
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
#include "assembler/suggest.h"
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

// The most text that reading may give beyond each file's own text read once: every line of a
// macro's expansion, with its arguments in place, and every line of a file included again. Both
// measures hold, so that neither few lines that double their arguments at each use nor many
// short ones nor a file that includes the next twice can hold the assembler for long or fill
// its memory.
inline constexpr std::uint64_t MostExpandedLines = 1000000;
inline constexpr std::uint64_t MostExpandedBytes = std::uint64_t{1} << 22;
// An included file is held to the same budget.
static_assert(MostIncludedBytes == MostExpandedBytes);

class ExpansionBudget {
 public:
  // Takes lines and bytes from what is left; false, now and from then on, once either is spent.
  bool Take(std::uint64_t lines, std::uint64_t bytes) {
    lines_ += lines;
    bytes_ += bytes;
    spent_ = spent_ || lines_ > MostExpandedLines || bytes_ > MostExpandedBytes;
    return !spent_;
  }
  bool Spent() const { return spent_; }
  bool LinesSpent() const { return lines_ > MostExpandedLines; }
  std::uint64_t LinesLeft() const {
    return MostExpandedLines - std::min(lines_, MostExpandedLines);
  }

 private:
  std::uint64_t lines_ = 0;
  std::uint64_t bytes_ = 0;
  bool spent_ = false;
};

// One use of a macro, while its body is read.
struct Expansion {
  const Macro* Of = nullptr;
  std::vector<std::vector<Token>> Args;
  std::vector<std::uint64_t> ArgBytes;  // the text of each argument, as the budget counts it
  std::uint32_t Number = 0;             // counted from 1 in the order of reading, in either pass
  ExpansionContext Context;
};

// The tokens of a line of a macro's body: each parameter gives the tokens of its argument, and
// each name of a label of the body names that expansion's own label.
class ExpandingLexer final : public TokenSource {
 public:
  // Each argument put in is taken from `budget`, if any.
  ExpandingLexer(const SourceLine& line, Reporter& report, const Expansion& expansion,
                 ExpansionBudget* budget = nullptr)
      : lexer_(line, report), expansion_(expansion), budget_(budget) {}

  // Once the budget is spent, the line ends where it stands, incomplete: it gives nothing more.
  Token Next() override;
  bool Complete() const override { return lexer_.Complete() && !cut_; }

 private:
  LineLexer lexer_;
  const Expansion& expansion_;
  ExpansionBudget* budget_;
  const std::vector<Token>* argument_ = nullptr;
  std::size_t next_ = 0;
  bool cut_ = false;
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

// Parses the tokens of one line. `macros` tells a macro's use from an unknown instruction; without
// `suggestions` an unknown name gets no suggestion.
class LineParser {
 public:
  LineParser(TokenSource& tokens, Reporter& report, const MacroTable* macros,
             SuggestionBudget* suggestions = nullptr)
      : lexer_(tokens), report_(report), macros_(macros), suggestions_(suggestions) {}

  // The labels go to `handle` at once: a line with a malformed token still defines them, so that
  // one slip does not turn every jump to them into a second error. The statement goes only once
  // the whole line has lexed without a slip; the first syntax error waits for that too, since a
  // malformed token further on is the line's one error.
  void Run(const StatementHandler& handle);

  // Reads the operand list of a line that parsed whole before, past its labels and its
  // directive, handing each operand over as it comes.
  void EachOperand(const std::function<void(const Operand&)>& each);

 private:
  const Token& Peek(std::size_t ahead = 0);
  // The End token stays where it is: taking it again gives it again.
  Token Take();
  bool Fail(Position where, std::string message, std::string suggestion = {});
  bool IsMacro(std::string_view name) const;
  std::optional<Statement> Instruction();
  // The mnemonic or macro the word may have been meant as, in the case the word is written in
  // (empty for none); no answer at all once the budget of suggestions is spent.
  std::optional<std::string> Suggestion(std::string_view word) const;
  // NAME argument, ...: each argument the tokens up to a comma outside brackets.
  std::optional<Statement> MacroUse(const Token& head);
  bool AtEnd();
  std::optional<Statement> Directive();
  bool OperandList(Statement& st);
  bool OneOperand(Operand& operand);
  // sum := term (('+' | '-') term)*, term := ('+' | '-')* (number | name)
  bool Sum(Expression& expr);

  TokenSource& lexer_;
  Reporter& report_;
  const MacroTable* macros_;
  SuggestionBudget* suggestions_;
  std::array<Token, 2> ahead_;
  std::size_t buffered_ = 0;
  std::optional<Diagnostic> slip_;
};

// The operands of a .bytes statement from ReadSource, read again from the source text (which
// must still be there, as must the expansion while its body is read), one at a time.
void ForEachValue(const Statement& bytes, const std::function<void(const Operand&)>& each);

}  // namespace zelk::assembler

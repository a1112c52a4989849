// Turns the lines of assembly text into statements, one at a time, through includes and macros.
#include "assembler/parse_source.h"

#include <algorithm>
#include <array>

#include "assembler/lex_line.h"
#include "assembler/suggest.h"
#include "syntax/keywords.h"

namespace zelk::assembler {
namespace {

// Reads source text line by line and hands statements to the caller's handler as they are found.
// Reader walks the files and macro bodies, a lexer gives each line's tokens, and LineParser makes
// statements of them. These come back through Reader::Handle, which acts on includes and macros
// itself, often by reading more lines recursively, and passes the rest on. The Reader's stacks of
// open files and expansions follow that recursion and serve its depth limits, cycle checks and
// error chains. Operands of a .bytes line are not stored; ForEachValue reads them again from the
// line.
constexpr std::array<std::string_view, 8> kDirectives{"const", "cell",    "string", "record",
                                                      "bytes", "include", "macro",  "endm"};

// UTF-16 units back to UTF-8: a file name is written as a string, but the file system wants bytes.
std::string Utf8(const std::u16string& units) {
  std::string text;
  for (const char16_t unit : units) {
    if (unit < 0x80) {
      text.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
      // Shifts bind tighter than the bitwise or, so no brackets are needed here. U+00E9 gives 0xC0
      // | 3 and 0x80 | 0x29, the bytes C3 A9.
      text.push_back(static_cast<char>(0xC0 | unit >> 6));
      text.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xE0 | unit >> 12));
      text.push_back(static_cast<char>(0x80 | (unit >> 6 & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
  }
  return text;
}

bool IsMnemonic(std::string_view name) { return syntax::LookUpMnemonic(name).has_value(); }

// Parses the tokens of a single line, so one is made for each line and used once, through either
// Run or EachOperand. It looks at most two tokens ahead, and holds back its first syntax error
// until the line's end.
class LineParser {
 public:
  LineParser(TokenSource& tokens, Reporter& report, const MacroTable* macros)
      : lexer_(tokens), report_(report), macros_(macros) {}

  // The labels go to `handle` at once: a line with a malformed token still defines them, so that
  // one slip does not turn every jump to them into a second error. The statement goes only once
  // the whole line has lexed without a slip; the first syntax error waits for that too, since a
  // malformed token further on is the line's one error.
  template <typename Handle>
  void Run(const Handle& handle) {
    // Two tokens are needed to tell a label from an instruction, as both begin with a name. The
    // loop takes several labels on one line, as in "a: b: println 1".
    while (Peek().Kind == TokenKind::Name && Peek(1).Kind == TokenKind::Colon) {
      Statement label;
      label.Kind = StatementKind::Label;
      label.Where = Peek().Where;
      AssignName(label.Name, Take());
      Take();
      handle(label);
    }
    std::optional<Statement> statement;
    // This refers to the lookahead buffer, which the next Take changes, so head is not used once
    // Directive or Instruction has run.
    const Token& head = Peek();
    if (head.Kind == TokenKind::Directive) {
      statement = Directive();
    } else if (head.Kind == TokenKind::Name) {
      statement = Instruction();
    } else if (head.Kind != TokenKind::End) {
      Fail(head.Where, "expected an instruction, a directive or a label");
    }
    while (Peek().Kind != TokenKind::End) Take();
    // Only after the rest of the line has been drained does Complete speak for all of its tokens,
    // including those after the point where parsing stopped.
    const bool whole = lexer_.Complete() && !slip_;
    if (slip_ && lexer_.Complete()) report_.Error(slip_->Where, std::move(slip_->Message));
    // A .macro line in error still starts a body, or its .endm would be a second error.
    if (!whole && statement && statement->Kind == StatementKind::MacroStart) {
      statement->Broken = true;
      handle(*statement);
    } else if (whole && statement) {
      handle(*statement);
    }
  }

  // Reads the operand list of a line that parsed whole before, past its labels and its
  // directive, handing each operand over as it comes.
  void EachOperand(const std::function<void(const Operand&)>& each) {
    while (Peek().Kind == TokenKind::Name && Peek(1).Kind == TokenKind::Colon) {
      Take();
      Take();
    }
    // Drops the directive itself, so that the next token starts the first operand.
    Take();
    if (Peek().Kind == TokenKind::End) return;
    while (true) {
      Operand operand;
      if (!OneOperand(operand)) return;
      each(operand);
      if (Peek().Kind != TokenKind::Comma) return;
      Take();
    }
  }

 private:
  // Fills the buffer only as far as asked; `ahead` can be 0 or 1. Callers ask for the second token
  // only when the first is a name, so the lexer is not read past its End. The reference is good
  // until the next Take.
  const Token& Peek(std::size_t ahead = 0) {
    while (buffered_ <= ahead) ahead_[buffered_++] = lexer_.Next();
    return ahead_[ahead];
  }
  // The End token stays where it is: taking it again gives it again.
  Token Take() {
    if (Peek().Kind == TokenKind::End) return ahead_[0];
    Token token = std::move(ahead_[0]);
    // The second token moves to the front when it has been read already; otherwise the buffer is
    // left empty and the next Peek fetches one.
    if (buffered_ == 2) ahead_[0] = std::move(ahead_[1]);
    --buffered_;
    return token;
  }
  // Keeps the first error of the line and drops later ones, which are often mere results of it. It
  // returns false so that a parsing method can fail with `return Fail(...)`.
  bool Fail(Position where, std::string message) {
    if (!slip_) slip_ = Diagnostic{where, std::move(message)};
    return false;
  }

  bool IsMacro(std::string_view name) const {
    return macros_ != nullptr && macros_->find(name) != macros_->end();
  }

  std::optional<Statement> Instruction() {
    const Token head = Take();
    // Mnemonics are looked up before macros. The two cannot clash, because StartMacro refuses a
    // mnemonic as a macro's name.
    const std::optional<machine::OpInfo> op = syntax::LookUpMnemonic(head.Text);
    if (!op && IsMacro(head.Text)) return MacroUse(head);
    if (!op) {
      std::string message = "unknown instruction '" + std::string(head.Text) + "'";
      // In "loop println 1" the unknown word stands before a known instruction or macro, so a
      // forgotten colon is a likelier slip than a misspelling.
      if (Peek().Kind == TokenKind::Name && (IsMnemonic(Peek().Text) || IsMacro(Peek().Text))) {
        message += ": a label is written '" + std::string(head.Text) + ":'";
      } else {
        message += Suggestion(head.Text);
      }
      Fail(head.Where, std::move(message));
      return std::nullopt;
    }
    Statement st;
    st.Kind = StatementKind::Instruction;
    st.Where = head.Where;
    st.Op = *op;
    if (!OperandList(st)) return std::nullopt;
    return st;
  }

  // The mnemonic or macro the word may have been meant as, in the case the word is written in.
  std::string Suggestion(std::string_view word) const {
    Nearest nearest(word);
    // One letter that lower-casing changes is enough to count the word as upper case, so "Printn"
    // is compared with the mnemonics as the table spells them. Macro names are compared as they
    // were defined.
    const bool upper = syntax::ToLower(word) != word;
    for (const machine::OpInfo& info : machine::OpTable) {
      nearest.Consider(upper ? std::string(info.Mnemonic) : syntax::ToLower(info.Mnemonic));
    }
    if (macros_ != nullptr) {
      for (const auto& [name, macro] : *macros_) nearest.Consider(name);
    }
    return nearest.Hint();
  }

  // NAME argument, ...: each argument the tokens up to a comma outside brackets.
  std::optional<Statement> MacroUse(const Token& head) {
    Statement st;
    st.Kind = StatementKind::MacroUse;
    st.Where = head.Where;
    st.Name = head.Text;
    if (Peek().Kind == TokenKind::End) return st;
    // The first argument is opened before any token is read, and each comma that splits opens the
    // next. For "m [a, b], 3" the first comma is at depth 1 and stays inside, giving the arguments
    // "[a, b]" and "3". A use with nothing after the name has returned above with none.
    st.Args.emplace_back();
    int depth = 0;
    while (Peek().Kind != TokenKind::End) {
      Token token = Take();
      if (token.Kind == TokenKind::Comma && depth == 0) {
        if (st.Args.back().empty()) {
          Fail(token.Where, "expected an argument before ','");
          return std::nullopt;
        }
        st.Args.emplace_back();
        continue;
      }
      if (token.Kind == TokenKind::LeftBracket) ++depth;
      // A stray ']' leaves the depth at 0, so that commas after it still separate arguments. The
      // token is kept, and is judged when the body that receives it is parsed.
      if (token.Kind == TokenKind::RightBracket && depth > 0) --depth;
      // Inside another expansion these tokens come from ExpandingLexer, so the outer macro's
      // parameters are replaced already and the inner macro needs no knowledge of them.
      st.Args.back().push_back(std::move(token));
    }
    // Catches a trailing comma, which opened an argument that got no token.
    if (st.Args.back().empty()) {
      Fail(Peek().Where, "expected an argument after ','");
      return std::nullopt;
    }
    return st;
  }

  bool AtEnd() {
    if (Peek().Kind == TokenKind::End) return true;
    return Fail(Peek().Where, "expected the end of the line");
  }

  std::optional<Statement> Directive() {
    const Token head = Take();
    // Directives are matched in any letter case, so ".CONST" is the same as ".const".
    const std::string name = syntax::ToLower(head.Text);
    Statement st;
    st.Where = head.Where;
    if (name == "const" || name == "cell") {
      st.Kind = name == "const" ? StatementKind::Const : StatementKind::Cell;
      if (Peek().Kind != TokenKind::Name) {
        Fail(Peek().Where, "expected a name after '." + name + "'");
        return std::nullopt;
      }
      st.Name = NameOf(Take());
      if (Peek().Kind != TokenKind::Equals) {
        Fail(Peek().Where, "expected '=' after the name");
        return std::nullopt;
      }
      Take();
      if (!Sum(st.Definition)) return std::nullopt;
      if (Peek().Kind != TokenKind::End) {
        Fail(Peek().Where, "expected the end of the line");
        return std::nullopt;
      }
      return st;
    }
    // The three kinds from here to .bytes only set the kind and go on to the shared operand list
    // at the end; the other directives return from their own branches.
    if (name == "string") {
      st.Kind = StatementKind::String;
    } else if (name == "record") {
      st.Kind = StatementKind::Record;
    } else if (name == "bytes") {
      st.Kind = StatementKind::Bytes;
    } else if (name == "include") {
      st.Kind = StatementKind::Include;
      if (Peek().Kind != TokenKind::String) {
        Fail(Peek().Where, ".include takes a file name in quotes: .include \"FILE\"");
        return std::nullopt;
      }
      // The path is kept as an operand too because Include takes the position for its errors from
      // Operands[0].
      Operand path;
      path.Form = OperandForm::String;
      path.Where = Peek().Where;
      path.Text = Take().Units;
      if (path.Text.find(u'\0') != std::u16string::npos) {
        Fail(path.Where, "a file name cannot hold a NUL");
        return std::nullopt;
      }
      st.Path = Utf8(path.Text);
      st.Operands.push_back(std::move(path));
      if (!AtEnd()) return std::nullopt;
      return st;
    } else if (name == "macro") {
      st.Kind = StatementKind::MacroStart;
      if (Peek().Kind != TokenKind::Name) {
        Fail(Peek().Where, "expected the macro's name after '.macro'");
        // Errors in a .macro line return the statement, not nothing as other directives do,
        // because Run has to mark it Broken and still pass it on.
        return st;
      }
      // The position moves from the directive to the macro's name, which is where errors about the
      // definition then point.
      st.Where = Peek().Where;
      st.Name = Take().Text;
      if (Peek().Kind == TokenKind::End) return st;
      while (true) {
        if (Peek().Kind != TokenKind::Name) {
          Fail(Peek().Where, "expected a parameter name");
          return st;
        }
        // This operand carries only a position. Operands and Params grow together, so Operands[i]
        // is where Params[i] was written, and StartMacro relies on that.
        Operand param;
        param.Where = Peek().Where;
        st.Params.emplace_back(Take().Text);
        st.Operands.push_back(std::move(param));
        if (Peek().Kind == TokenKind::End) return st;
        if (Peek().Kind != TokenKind::Comma) {
          Fail(Peek().Where, "expected ',' or the end of the line");
          return st;
        }
        Take();
      }
    } else if (name == "endm") {
      st.Kind = StatementKind::MacroEnd;
      // Text after .endm makes this fail and no statement reaches Handle; Collect notices that the
      // definition is still open and ends it.
      if (!AtEnd()) return std::nullopt;
      return st;
    } else {
      Nearest nearest(head.Text);
      for (const std::string_view directive : kDirectives) nearest.Consider(directive);
      Fail(head.Where, "unknown directive '." + std::string(head.Text) + "'" + nearest.Hint("."));
      return std::nullopt;
    }
    if (!OperandList(st)) return std::nullopt;
    return st;
  }

  bool OperandList(Statement& st) {
    if (Peek().Kind == TokenKind::End) return true;
    if (st.Kind != StatementKind::Bytes) st.Operands.reserve(2);
    bool keptText = false;
    while (true) {
      Operand operand;
      if (!OneOperand(operand)) return false;
      // Counts each operand read, kept or not, so the number on the line is OperandCount and not
      // the size of Operands.
      ++st.OperandCount;
      const bool text = operand.Form == OperandForm::String;
      if (operand.Form != OperandForm::Value) st.PlainValues = false;
      // Bounds what a long operand list costs. The first KeptOperands are stored, and past them
      // only a string, if none was stored before, so Operands holds at most one more than that
      // limit. A .bytes line stores none.
      if (st.Kind != StatementKind::Bytes &&
          (st.Operands.size() < KeptOperands || (text && !keptText))) {
        keptText = keptText || text;
        st.Operands.push_back(std::move(operand));
      }
      if (Peek().Kind == TokenKind::End) return true;
      if (Peek().Kind != TokenKind::Comma) {
        return Fail(Peek().Where, "expected ',' or the end of the line");
      }
      Take();
    }
  }

  bool OneOperand(Operand& operand) {
    operand.Where = Peek().Where;
    if (Peek().Kind == TokenKind::String) {
      operand.Form = OperandForm::String;
      operand.Text = Take().Units;
      return true;
    }
    if (Peek().Kind != TokenKind::LeftBracket) {
      operand.Form = OperandForm::Value;
      return Sum(operand.Expr);
    }
    Take();
    // The depth is the number of ']' that must follow: "100" has no bracket and is a Value,
    // "[100]" needs one and is a Cell, "[[100]]" needs two and is Indirect.
    int depth = 1;
    if (Peek().Kind == TokenKind::LeftBracket) {
      Take();
      depth = 2;
    }
    operand.Form = depth == 2 ? OperandForm::Indirect : OperandForm::Cell;
    if (!Sum(operand.Expr)) return false;
    for (int i = 0; i < depth; ++i) {
      if (Peek().Kind != TokenKind::RightBracket) return Fail(Peek().Where, "expected ']'");
      Take();
    }
    return true;
  }

  // sum := term (('+' | '-') term)*, term := ('+' | '-')* (number | name)
  bool Sum(Expression& expr) {
    // Collects signed terms without adding them up. In "3 - -2" the minus after 3 sets `negative`
    // and the next one clears it again, so the terms are 3 and 2, both positive.
    expr.Where = Peek().Where;
    bool negative = false;
    while (true) {
      while (Peek().Kind == TokenKind::Plus || Peek().Kind == TokenKind::Minus) {
        if (Take().Kind == TokenKind::Minus) negative = !negative;
      }
      const Token& token = Peek();
      Term term;
      term.Negative = negative;
      term.Where = token.Where;
      if (token.Kind == TokenKind::Number) {
        term.Value = token.Value;
      } else if (token.Kind == TokenKind::Name) {
        term.IsName = true;
        // The name is taken from the token while it is still in the buffer; the Take below would
        // leave the reference pointing at another token.
        AssignName(term.Name, token);
      } else {
        return Fail(token.Where, "expected a value");
      }
      Take();
      expr.Terms.push_back(std::move(term));
      if (Peek().Kind != TokenKind::Plus && Peek().Kind != TokenKind::Minus) return true;
      negative = Take().Kind == TokenKind::Minus;
    }
  }

  TokenSource& lexer_;
  Reporter& report_;
  // Null when the operands of a .bytes line are read again, in which case no name counts as a
  // macro.
  const MacroTable* macros_;
  std::array<Token, 2> ahead_;
  // How many tokens at the front of ahead_ are filled, from 0 to 2.
  std::size_t buffered_ = 0;
  std::optional<Diagnostic> slip_;
};

// "on line 3", or "on line 3 of lib.zasm" when that is another file than `here`'s.
std::string LineOfFile(const Position& there, const Position& here, const SourceFiles& files) {
  std::string text = "on line " + std::to_string(there.Line);
  if (there.File != here.File) text += " of " + files.Name(there.File);
  return text;
}

std::string Plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Holds the state of one whole reading. ReadSource makes a new one each time, so macros, expansion
// numbers and the count of expanded lines start afresh.
class Reader {
 public:
  Reader(SourceFiles& files, Diagnostics& errors, ReadingPlace& place,
         const StatementHandler& handle, const LineHandler& onLine)
      : files_(files),
        place_(place),
        report_(errors, place, &files),
        handle_(handle),
        onLine_(onLine) {}

  void Run() {
    // The source is the bottom entry and has no real position, as no .include brought it in.
    including_.push_back(Including{0, Position{}});
    ReadFile(0);
  }

 private:
  // A file being read, and the .include that brought it in (none for the source itself).
  struct Including {
    int File;
    Position Where;
  };

  struct Definition {
    Macro Being;
    bool Sound = true;  // false: it is read to its .endm, but not defined
  };

  void ReadFile(int file) {
    // Lines are views into this text, and macro bodies keep such views after the file has been
    // read, so the text has to stay in place for the whole reading.
    const std::string_view text = files_.Text(file);
    int number = 0;
    std::size_t start = 0;
    // The bound is inclusive, so an empty file still gives one line, and "a\n" gives "a" and then
    // an empty line at offset 2. For a last line without a newline, `end` is the size and the next
    // start lies beyond it.
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      SourceLine line{text.substr(start, end - start), ++number, file,
                      static_cast<std::uint32_t>(start)};
      // Takes the carriage return of a CRLF line end off, so that the lexer does not see it.
      if (!line.Text.empty() && line.Text.back() == '\r') line.Text.remove_suffix(1);
      ++place_.Order;
      // The line is announced before it is parsed, so the listener hears of it ahead of the
      // statements it gives. Lines of a macro's definition are announced as well.
      if (onLine_) onLine_(line, false);
      if (defining_) {
        Collect(line);
      } else {
        ReadLine(line, nullptr);
      }
      start = end + 1;
    }
    // A macro ends in the file it starts in: no file is read while one is being defined.
    if (defining_) {
      const std::string& name = defining_->Being.Name;
      report_.Error(defining_->Being.Where,
                    "'.macro" + (name.empty() ? "" : " " + name) + "' has no '.endm' in this file");
      // Without this, the lines after the .include in the outer file would be collected into the
      // unfinished body.
      defining_.reset();
    }
  }

  void ReadLine(const SourceLine& line, const Expansion* within) {
    const auto handle = [&](Statement& st) { Handle(st, line, within); };
    if (within != nullptr) {
      ExpandingLexer tokens(line, report_, *within);
      LineParser(tokens, report_, &macros_).Run(handle);
    } else {
      LineLexer tokens(line, report_);
      LineParser(tokens, report_, &macros_).Run(handle);
    }
  }

  // A line between .macro and .endm: kept for the body, unless it is the .endm.
  void Collect(const SourceLine& line) {
    // Only the first tokens matter here, so lexing errors go to a reporter nobody reads. The lines
    // of a body are parsed each time it is expanded, and errors come out then.
    Diagnostics none;
    ReadingPlace nowhere;
    Reporter quiet(none, nowhere, nullptr);
    LineLexer tokens(line, quiet);
    Token first = tokens.Next();
    if (first.Kind == TokenKind::Directive && syntax::ToLower(first.Text) == "endm") {
      // The .endm goes through the normal path, so text after it is reported, and Handle ends the
      // definition.
      ReadLine(line, nullptr);
      if (defining_)
        EndMacro();  // a slip on the .endm line was reported; the body ends all the same
      return;
    }
    if (first.Kind == TokenKind::Directive && syntax::ToLower(first.Text) == "macro") {
      report_.Error(first.Where, "'.macro' inside the definition of '" + defining_->Being.Name +
                                     "': a macro cannot be defined inside another");
      return;
    }
    Macro& macro = defining_->Being;
    while (first.Kind == TokenKind::Name) {
      const Token next = tokens.Next();
      if (next.Kind != TokenKind::Colon) break;
      const std::string name(first.Text);
      const bool param =
          std::find(macro.Params.begin(), macro.Params.end(), name) != macro.Params.end();
      // A label in a body belongs to its expansion, or using the macro twice would define it
      // twice. One named by a parameter is left out: the caller chose that name through the
      // argument and may refer to it outside.
      if (!param) macro.Locals.insert(name);
      first = tokens.Next();
    }
    macro.Body.push_back(line);
  }

  void Handle(Statement& st, const SourceLine& line, const Expansion* within) {
    switch (st.Kind) {
      case StatementKind::Include:
        if (within != nullptr) {
          return report_.Error(st.Where, "'.include' cannot be used inside a macro");
        }
        return Include(st);
      case StatementKind::MacroStart:
        if (within != nullptr) {
          return report_.Error(st.Where, "a macro cannot be defined by a macro's expansion");
        }
        return StartMacro(st);
      case StatementKind::MacroEnd:
        if (!defining_) return report_.Error(st.Where, "'.endm' without '.macro'");
        return EndMacro();
      case StatementKind::MacroUse:
        return Expand(st, within);
      case StatementKind::Bytes:
        st.Line = line;
        // Lets ForEachValue read the operands again with the same arguments. The pointer is to an
        // Expansion that lives in Expand's frame, so the handler must read the values before it
        // returns and not keep the statement for later.
        st.Within = within;
        return handle_(st);
      default:
        return handle_(st);
    }
  }

  // main.zasm:3 -> lib/a.zasm:2 -> TARGET, the last step being the .include at `where`.
  std::string Chain(const Position& where, const std::string& target) const {
    std::string chain;
    // Each step pairs a file with the line kept in the entry above it, since an entry's position
    // lies in the file that included it. The newest .include has no entry yet, so its line comes
    // from `where`.
    for (std::size_t i = 1; i < including_.size(); ++i) {
      chain += files_.Name(including_[i - 1].File) + ":" +
               std::to_string(including_[i].Where.Line) + " -> ";
    }
    return chain + files_.Name(including_.back().File) + ":" + std::to_string(where.Line) + " -> " +
           target;
  }

  void Include(const Statement& st) {
    const Position& where = st.Operands[0].Where;
    // The source takes one entry, so n open includes make a size of n + 1, and exactly MostNesting
    // of them are allowed.
    if (including_.size() > MostNesting) {
      return report_.Error(
          where, "included files nest more than " + std::to_string(MostNesting) + " deep");
    }
    const SourceFiles::Included& included = files_.Include(where.File, st.Path);
    if (included.File < 0 && !files_.CanInclude()) return report_.Error(where, included.Reason);
    if (included.File < 0) {
      return report_.Error(
          where, included.Reason + " (include chain: " + Chain(where, included.Name) + ")");
    }
    // Only files still open are compared, so including the same file twice in a row is no cycle.
    for (const Including& open : including_) {
      if (open.File == included.File) {
        return report_.Error(where, "include cycle: " + Chain(where, files_.Name(included.File)));
      }
    }
    including_.push_back(Including{included.File, where});
    ReadFile(included.File);
    including_.pop_back();
  }

  void StartMacro(const Statement& st) {
    // A broken line makes the definition unsound from the start. Its error has been reported, so
    // the name checks below are skipped for it.
    Definition definition{Macro{st.Name, st.Where, st.Params, {}, {}}, !st.Broken};
    if (st.Broken) {
      defining_ = std::move(definition);
      return;
    }
    // A refused definition is still opened at the end, so that its body and .endm are consumed and
    // not read as ordinary lines.
    auto fail = [&](const Position& where, std::string message) {
      report_.Error(where, std::move(message));
      definition.Sound = false;
    };
    if (IsMnemonic(st.Name)) {
      fail(st.Where, "'" + st.Name + "' is an instruction and cannot name a macro");
    } else if (syntax::LookUpSeekKeyword(st.Name)) {
      fail(st.Where, "'" + st.Name + "' is a seek keyword and cannot be a name");
    } else if (auto it = macros_.find(st.Name); it != macros_.end()) {
      fail(st.Where, "macro '" + st.Name + "' is already defined " +
                         LineOfFile(it->second.Where, st.Where, files_));
    }
    for (std::size_t i = 0; i < st.Params.size(); ++i) {
      const std::string& param = st.Params[i];
      if (syntax::LookUpSeekKeyword(param)) {
        // Searches only the parameters before this one, so for "m a, b, a" the error points at the
        // second "a".
        fail(st.Operands[i].Where, "'" + param + "' is a seek keyword and cannot be a name");
      } else if (std::find(st.Params.begin(), st.Params.begin() + static_cast<std::ptrdiff_t>(i),
                           param) != st.Params.begin() + static_cast<std::ptrdiff_t>(i)) {
        fail(st.Operands[i].Where, "parameter '" + param + "' is named twice");
      }
    }
    defining_ = std::move(definition);
  }

  void EndMacro() {
    if (defining_->Sound) {
      // The key needs a copy of its own, because the macro is moved into the table together with
      // its name.
      std::string name = defining_->Being.Name;
      macros_.emplace(std::move(name), std::move(defining_->Being));
    }
    defining_.reset();
  }

  void Expand(Statement& st, const Expansion* outer) {
    // The lookup cannot miss, as the parser makes a MacroUse only for a name in this table. The
    // reference holds through the expansion because .macro and .include are both refused inside
    // one, so nothing is added meanwhile.
    const Macro& macro = macros_.find(st.Name)->second;
    if (st.Args.size() != macro.Params.size()) {
      std::string takes =
          macro.Params.empty() ? "no arguments" : Plural(macro.Params.size(), "argument") + " (";
      for (std::size_t i = 0; i < macro.Params.size(); ++i) {
        takes += (i == 0 ? "" : ", ") + macro.Params[i] + (i + 1 == macro.Params.size() ? ")" : "");
      }
      return report_.Error(st.Where, "macro '" + macro.Name + "' takes " + takes + ", not " +
                                         std::to_string(st.Args.size()));
    }
    for (const Expansion* open : active_) {
      // If a uses b and b uses a, active_ holds a and b when a comes up again, and the message
      // shows "a -> b -> a".
      if (open->Of == &macro) {
        std::string chain;
        for (const Expansion* step : active_) chain += step->Of->Name + " -> ";
        return report_.Error(st.Where,
                             "macro '" + macro.Name + "' uses itself: " + chain + macro.Name);
      }
    }
    if (active_.size() >= MostNesting) {
      return report_.Error(st.Where, "macros expand inside each other more than " +
                                         std::to_string(MostNesting) + " deep");
    }
    // Sized before it is read, so that a few macros each using the next many times fail at once;
    // a line counted as it is read catches what the sizing could not see (a parameter that
    // names a macro).
    std::map<const Macro*, std::uint64_t> sizes;
    // The count can end one or more above the limit, and without the min the unsigned subtraction
    // would then wrap to a huge budget.
    const std::uint64_t budget = MostExpandedLines - std::min(expandedLines_, MostExpandedLines);
    // Only an outermost use is sized, since its size includes the uses inside it. After an
    // overflow each further use is skipped in silence, which keeps it to one error.
    if (overflowed_ || (active_.empty() && Size(macro, sizes, budget) > budget)) {
      if (!overflowed_) {
        report_.Error(st.Where, "the expansions of macros give more than " +
                                    std::to_string(MostExpandedLines) + " lines");
      }
      overflowed_ = true;
      return;
    }
    // The number differs for each expansion and marks its local labels. The context links to the
    // outer one, which stays valid because the outer Expand is still running.
    Expansion expansion{
        &macro, std::move(st.Args), ++expansions_,
        ExpansionContext{macro.Name, st.Where, outer != nullptr ? &outer->Context : nullptr}};
    active_.push_back(&expansion);
    const ExpansionContext* const was = place_.Within;
    place_.Within = &expansion.Context;
    for (const SourceLine& line : macro.Body) {
      if (++expandedLines_ > MostExpandedLines) {
        // When an inner expansion stops here, the outer ones go past the limit on their next line
        // too; the flag keeps them from repeating the error.
        if (!overflowed_) {
          report_.Error(st.Where, "the expansions of macros give more than " +
                                      std::to_string(MostExpandedLines) + " lines");
        }
        overflowed_ = true;
        // A break and not a return, so that place_.Within and active_ are put back below.
        break;
      }
      ++place_.Order;
      if (onLine_) onLine_(line, true);
      ReadLine(line, &expansion);
    }
    place_.Within = was;
    active_.pop_back();
  }

  // The macro that a line of a body uses, if its statement is a use of one defined now.
  const Macro* UsedMacro(const SourceLine& line) const {
    Diagnostics none;
    ReadingPlace nowhere;
    Reporter quiet(none, nowhere, nullptr);
    LineLexer tokens(line, quiet);
    Token head = tokens.Next();
    while (head.Kind == TokenKind::Name) {
      const Token next = tokens.Next();
      if (next.Kind != TokenKind::Colon) break;
      head = tokens.Next();
    }
    // The body is lexed without its arguments, and a mnemonic is ruled out first, as in
    // Instruction.
    if (head.Kind != TokenKind::Name || IsMnemonic(head.Text)) return nullptr;
    const auto it = macros_.find(head.Text);
    return it == macros_.end() ? nullptr : &it->second;
  }

  // The lines an expansion of `macro` reads, those of the macros it uses included; once past
  // `most`, any number above it. A macro using itself, or nested too deep, counts as empty: its
  // use is an error.
  std::uint64_t Size(const Macro& macro, std::map<const Macro*, std::uint64_t>& sizes,
                     std::uint64_t most, std::size_t depth = 0) const {
    if (const auto known = sizes.find(&macro); known != sizes.end()) return known->second;
    if (depth >= MostNesting) return 0;
    // Entered before the body is scanned, so that a macro using itself finds 0 here and the
    // recursion ends. The table also means each body is scanned at most once per sizing.
    sizes[&macro] = 0;
    std::uint64_t total = 0;
    for (const SourceLine& line : macro.Body) {
      ++total;
      if (const Macro* inner = UsedMacro(line)) {
        // A body of 10 lines, each using a macro of 100 lines, comes to 10 * (1 + 100) = 1010. The
        // inner call gets only what is left of `most`, so if it stops early, adding its result
        // puts this total over the limit as well.
        total += Size(*inner, sizes, most - std::min(total, most), depth + 1);
      }
      if (total > most) break;
    }
    sizes[&macro] = total;
    return total;
  }

  SourceFiles& files_;
  ReadingPlace& place_;
  Reporter report_;
  const StatementHandler& handle_;
  const LineHandler& onLine_;
  MacroTable macros_;
  // Set from a .macro line to its .endm; while it is set, ReadFile sends lines to Collect.
  std::optional<Definition> defining_;
  std::vector<Including> including_;
  std::vector<const Expansion*> active_;
  std::uint32_t expansions_ = 0;
  // Counts over the whole reading and is not set back between uses, so many small expansions reach
  // the limit too.
  std::uint64_t expandedLines_ = 0;
  bool overflowed_ = false;
};

}  // namespace

Token ExpandingLexer::Next() {
  if (argument_ != nullptr) {
    // Argument tokens are returned as they are, so a name in one that equals a parameter of this
    // macro is not replaced again. They go in as tokens and not as a value: with "5+1" for x,
    // "0-x" reads as 0-5+1, which is -4.
    if (next_ < argument_->size()) return (*argument_)[next_++];
    argument_ = nullptr;
  }
  Token token = lexer_.Next();
  if (token.Kind != TokenKind::Name) return token;
  const Macro& macro = *expansion_.Of;
  for (std::size_t i = 0; i < macro.Params.size(); ++i) {
    if (token.Text == macro.Params[i]) {
      argument_ = &expansion_.Args[i];
      next_ = 0;
      // Recurses only one step: MacroUse refuses empty arguments, so the call returns the
      // argument's first token at once.
      return Next();
    }
  }
  // The same number marks the label and the uses of it within one expansion, which ties them
  // together and keeps them apart from other expansions.
  if (macro.Locals.find(token.Text) != macro.Locals.end()) token.Local = expansion_.Number;
  return token;
}

void ReadSource(SourceFiles& files, Diagnostics& errors, ReadingPlace& place,
                const StatementHandler& handle, const LineHandler& onLine) {
  Reader(files, errors, place, handle, onLine).Run();
}

// Takes a .bytes statement while its handler is still running, and hands over its operands one at
// a time, so that a long line needs no stored list.
void ForEachValue(const Statement& bytes, const std::function<void(const Operand&)>& each) {
  // The line parsed whole once already, so no error arises here.
  Diagnostics none;
  ReadingPlace nowhere;
  Reporter quiet(none, nowhere, nullptr);
  if (bytes.Within != nullptr) {
    ExpandingLexer tokens(bytes.Line, quiet, *bytes.Within);
    LineParser(tokens, quiet, nullptr).EachOperand(each);
  } else {
    LineLexer tokens(bytes.Line, quiet);
    LineParser(tokens, quiet, nullptr).EachOperand(each);
  }
}

}  // namespace zelk::assembler

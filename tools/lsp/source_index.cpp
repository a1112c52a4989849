// The index is built from the assembler's own lexer, line by line, so that a name is a name
// exactly where the assembler sees one.
#include "lsp/source_index.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "syntax/keywords.h"

namespace zelk::lsp {
namespace {

using assembler::Token;
using assembler::TokenKind;

// Only spaces and tabs are cut, at both ends; an empty or all-blank text gives an empty string.
std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// Token columns count from 1 and span bytes from 0, so a token at column 5 starts at byte 4.
Span SpanOf(const Token& token, int file, std::size_t line) {
  return Span{file, line, static_cast<std::size_t>(token.Where.Column - 1), token.Length};
}

// The prefixes keep a macro and a label, constant or cell of the same name apart in one map: a
// name x gives "n:x" or "m:x".
std::string GlobalKey(std::string_view name) { return "n:" + std::string(name); }
std::string MacroKey(std::string_view name) { return "m:" + std::string(name); }
// A macro's parameters and labels are its own; the definition's place tells two apart.
std::string ScopedKey(const Span& macro, std::string_view name) {
  return "p:" + std::to_string(macro.File) + ":" + std::to_string(macro.Line) + ":" +
         std::string(name);
}

// The name is passed without its dot and compared without regard to case.
bool IsDirective(const Token& token, std::string_view name) {
  return token.Kind == TokenKind::Directive && syntax::EqualIgnoringCase(token.Text, name);
}

// The labels at the start of a line: NAME ':' ...
std::size_t LabelCount(const std::vector<Token>& tokens) {
  // Counts tokens, not labels: "a: b: c" gives 4, the index of the first token after the labels.
  // Callers therefore step through the labels by two, and the result equals the token count when
  // nothing follows them.
  std::size_t i = 0;
  while (i + 1 < tokens.size() && tokens[i].Kind == TokenKind::Name &&
         tokens[i + 1].Kind == TokenKind::Colon) {
    i += 2;
  }
  return i;
}

// Walks the files one at a time and fills the index it was given. File must run for each file
// before Finish, which settles the classes that depend on definitions. The macro scope lasts from
// one line to the next, so the lines of a file have to be taken in order.
class Indexer {
 public:
  Indexer(assembler::SourceFiles& files, SourceIndex& index) : files_(files), index_(index) {}

  void File(int file) {
    const std::string_view text = files_.Text(file);
    std::vector<LineTokens> lines;
    std::vector<std::string_view> texts;
    // The bound is inclusive so that an empty file still has one line, and text ending in a
    // newline has an empty last one: "a\n" gives "a" and "". A missing final newline sets end to
    // the size, which puts start past it and stops the loop.
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      texts.push_back(line);
      lines.push_back(LexLine(line, static_cast<int>(lines.size()) + 1, file));
      start = end + 1;
    }
    // A second pass, since StartMacro looks ahead at lines that must already be lexed.
    for (std::size_t line = 0; line < lines.size(); ++line) {
      if (file == 0) NoteFolds(line, texts[line], lines[line]);
      Line(file, line, texts[line], lines[line], lines);
    }
    // A comment run that reaches the end of the file has no later line to close it.
    if (file == 0) EndCommentRun(lines.size());
    // A macro without .endm must not carry its scope into the next file.
    macro_.reset();
  }

  // Each use of a global name gets its class once every file is read: a name may be used above
  // its definition, or in a file read before the one that defines it.
  void Finish() {
    std::vector<bool> unknown(index_.Tokens.size(), false);
    for (const auto& [at, key] : pending_) {
      auto it = index_.Definitions.find(key);
      if (it == index_.Definitions.end()) {
        unknown[at] = true;
      } else {
        ClassOf(it->second.Kind, index_.Tokens[at].Class);
      }
    }
    std::vector<ClassifiedToken> known;
    for (std::size_t i = 0; i < index_.Tokens.size(); ++i) {
      if (!unknown[i]) known.push_back(index_.Tokens[i]);
    }
    // Tokens are dropped only after the pending entries are resolved, because those hold positions
    // in this vector.
    index_.Tokens = std::move(known);
  }

 private:
  // Where is the span of the macro's name and feeds ScopedKey, so definitions and uses in the body
  // must both take it from here to get equal keys.
  struct MacroScope {
    Span Where;
    std::set<std::string, std::less<>> Own;  // its parameters and labels
  };

  static void ClassOf(NameKind kind, TokenClass& into) {
    switch (kind) {
      case NameKind::Label:
        into = TokenClass::Label;
        return;
      case NameKind::Const:
        into = TokenClass::Const;
        return;
      case NameKind::Cell:
        into = TokenClass::Cell;
        return;
      case NameKind::Macro:
        into = TokenClass::Macro;
        return;
      case NameKind::Parameter:
        into = TokenClass::Parameter;
        return;
      case NameKind::LocalLabel:
        into = TokenClass::Label;
        return;
    }
  }

  void Classify(int file, std::size_t line, const Token& token, TokenClass kind) {
    // Tokens describes file 0 alone; names in other files still get their definitions and
    // occurrences.
    if (file != 0) return;
    index_.Tokens.push_back(ClassifiedToken{SpanOf(token, file, line), kind});
  }

  void Define(int file, std::size_t line, const Token& token, std::string key, NameKind kind,
              std::string_view statement) {
    const Span where = SpanOf(token, file, line);
    index_.Occurrences.push_back(Occurrence{key, where, true});
    // A second definition of a key leaves the first in place, yet it is still listed as a defining
    // occurrence above.
    index_.Definitions.try_emplace(
        key, NameDefinition{std::string(token.Text), kind, where, Trimmed(statement)});
    TokenClass kindClass = TokenClass::Label;
    ClassOf(kind, kindClass);
    Classify(file, line, token, kindClass);
  }

  // Head is true for the word that opens a statement, where a mnemonic or a macro call stands;
  // elsewhere a name is an operand. The macro's own names are tried first, so a parameter spelled
  // like a mnemonic counts as the parameter. Mnemonics and seek keywords leave no occurrence, so
  // At does not find them.
  void Use(int file, std::size_t line, const Token& token, bool head) {
    if (macro_ && macro_->Own.contains(token.Text)) {
      index_.Occurrences.push_back(
          Occurrence{ScopedKey(macro_->Where, token.Text), SpanOf(token, file, line), false});
      return Classify(file, line, token, TokenClass::Parameter);
    }
    if (head && syntax::LookUpMnemonic(token.Text)) {
      return Classify(file, line, token, TokenClass::Mnemonic);
    }
    if (!head && syntax::LookUpSeekKeyword(token.Text)) {
      return Classify(file, line, token, TokenClass::SeekKeyword);
    }
    const std::string key = head ? MacroKey(token.Text) : GlobalKey(token.Text);
    index_.Occurrences.push_back(Occurrence{key, SpanOf(token, file, line), false});
    // Unknown until the definitions are all in; a name defined nowhere gets no class.
    Classify(file, line, token, head ? TokenClass::Macro : TokenClass::Comment);
    // The position is that of the token just pushed, which holds only for file 0, as Classify
    // pushes nothing for others. The Comment class given above is a placeholder that Finish
    // replaces or removes.
    if (file == 0 && !head) pending_.emplace_back(index_.Tokens.size() - 1, key);
  }

  // A macro from its .macro line to its .endm; comment lines, two or more in a row.
  void NoteFolds(std::size_t line, std::string_view text, const LineTokens& lexed) {
    const std::vector<Token>& tokens = lexed.Tokens;
    // A comment line has no tokens but does have a comment; without one, CommentAt is npos and the
    // test fails. A blank line thus ends a run, as code does.
    if (tokens.empty() && lexed.CommentAt < text.size()) {
      if (!commentsFrom_) commentsFrom_ = line;
      return;
    }
    // Closing the run before looking at .endm keeps Folds in order of their ends.
    EndCommentRun(line);
    const std::size_t labels = LabelCount(tokens);
    if (labels >= tokens.size()) return;
    if (IsDirective(tokens[labels], "macro")) {
      macroFrom_ = line;
    } else if (IsDirective(tokens[labels], "endm") && macroFrom_) {
      index_.Folds.push_back(Fold{*macroFrom_, line, false});
      macroFrom_.reset();
    }
  }

  void EndCommentRun(std::size_t next) {
    if (commentsFrom_ && next - *commentsFrom_ >= 2) {
      index_.Folds.push_back(Fold{*commentsFrom_, next - 1, true});
    }
    commentsFrom_.reset();
  }

  // at is the index of the macro's name, and the names after it are the parameters. This only
  // gathers the names into the scope; Line records their definitions as it reaches them.
  void StartMacro(int file, std::size_t line, const std::vector<LineTokens>& lines,
                  const std::vector<Token>& tokens, std::size_t at) {
    MacroScope scope{SpanOf(tokens[at], file, line), {}};
    for (std::size_t i = at + 1; i < tokens.size(); ++i) {
      if (tokens[i].Kind == TokenKind::Name) scope.Own.emplace(tokens[i].Text);
    }
    // Its labels are its own even where the body uses them above their line.
    for (std::size_t next = line + 1; next < lines.size(); ++next) {
      const std::vector<Token>& body = lines[next].Tokens;
      const std::size_t labels = LabelCount(body);
      if (labels < body.size() && IsDirective(body[labels], "endm")) break;
      for (std::size_t i = 0; i < labels; i += 2) scope.Own.emplace(body[i].Text);
    }
    macro_ = std::move(scope);
  }

  void Line(int file, std::size_t line, std::string_view text, const LineTokens& lexed,
            const std::vector<LineTokens>& lines) {
    const std::vector<Token>& tokens = lexed.Tokens;
    // Without a comment CommentAt is npos, so min keeps the whole line.
    const std::string_view code = text.substr(0, std::min(lexed.CommentAt, text.size()));
    const std::size_t labels = LabelCount(tokens);
    // Labels are handled before the directive, so one on a .macro line does not belong to the
    // macro that the line starts.
    for (std::size_t i = 0; i < labels; i += 2) {
      if (macro_) {
        Define(file, line, tokens[i], ScopedKey(macro_->Where, tokens[i].Text),
               NameKind::LocalLabel, code);
      } else {
        Define(file, line, tokens[i], GlobalKey(tokens[i].Text), NameKind::Label, code);
      }
    }
    // rest moves past each token that a branch has dealt with; the loop at the end takes what is
    // left, such as the value after a .const name, so no token is recorded twice.
    std::size_t rest = labels;
    if (rest < tokens.size() && tokens[rest].Kind == TokenKind::Directive) {
      const Token& directive = tokens[rest];
      Classify(file, line, directive, TokenClass::Directive);
      ++rest;
      if (IsDirective(directive, "macro") && rest < tokens.size() &&
          tokens[rest].Kind == TokenKind::Name) {
        const Token& name = tokens[rest];
        Define(file, line, name, MacroKey(name.Text), NameKind::Macro, code);
        // This must come before the parameters are defined, since their keys are made from the
        // scope it sets.
        StartMacro(file, line, lines, tokens, rest);
        for (++rest; rest < tokens.size(); ++rest) {
          if (tokens[rest].Kind != TokenKind::Name) continue;
          Define(file, line, tokens[rest], ScopedKey(macro_->Where, tokens[rest].Text),
                 NameKind::Parameter, code);
        }
      } else if (IsDirective(directive, "endm")) {
        macro_.reset();
      } else if ((IsDirective(directive, "const") || IsDirective(directive, "cell")) &&
                 rest < tokens.size() && tokens[rest].Kind == TokenKind::Name) {
        Define(file, line, tokens[rest], GlobalKey(tokens[rest].Text),
               IsDirective(directive, "const") ? NameKind::Const : NameKind::Cell, code);
        ++rest;
      } else if (IsDirective(directive, "include") && rest < tokens.size() &&
                 tokens[rest].Kind == TokenKind::String && !macro_) {
        Include(file, line, text, tokens[rest]);
        ++rest;
      }
    } else if (rest < tokens.size() && tokens[rest].Kind == TokenKind::Name) {
      Use(file, line, tokens[rest], true);
      ++rest;
    }
    for (; rest < tokens.size(); ++rest) {
      const Token& token = tokens[rest];
      if (token.Kind == TokenKind::Name) {
        Use(file, line, token, false);
      } else if (token.Kind == TokenKind::Number) {
        Classify(file, line, token, TokenClass::Number);
      } else if (token.Kind == TokenKind::String) {
        Classify(file, line, token, TokenClass::String);
      }
    }
    // Added after the line's other tokens, which keeps Tokens in order.
    if (file == 0 && lexed.CommentAt < text.size()) {
      index_.Tokens.push_back(ClassifiedToken{
          Span{file, line, lexed.CommentAt, text.size() - lexed.CommentAt}, TokenClass::Comment});
    }
  }

  // The included file as the assembly found it; a path with an escape in it is not looked up.
  void Include(int file, std::size_t line, std::string_view text, const Token& path) {
    Classify(file, line, path, TokenClass::String);
    // The column counts from 1, so used as an offset it lands just past the opening quote, and the
    // length less 2 drops both quotes. In .include "a.inc" the string is at column 10 with length
    // 7, which gives 5 bytes from byte 10: a.inc.
    const std::string_view written =
        text.substr(static_cast<std::size_t>(path.Where.Column), path.Length - 2);
    if (written.find('\\') != std::string_view::npos || !files_.CanInclude()) return;
    const int included = files_.Include(file, written).File;
    // A negative number means no file was found, and no site is recorded.
    if (included >= 0) index_.Includes.push_back(IncludeSite{SpanOf(path, file, line), included});
  }

  assembler::SourceFiles& files_;
  SourceIndex& index_;
  std::optional<MacroScope> macro_;
  std::vector<std::pair<std::size_t, std::string>> pending_;  // token index, key
  std::optional<std::size_t> commentsFrom_;  // the first line of a run of comment lines
  std::optional<std::size_t> macroFrom_;     // the .macro line of the macro under way
};

}  // namespace

LineTokens LexLine(std::string_view text, int number, int file) {
  // The lexer needs somewhere to report, but its findings are dropped here.
  assembler::Diagnostics ignored;
  const assembler::ReadingPlace place;
  assembler::Reporter report(ignored, place, nullptr);
  const assembler::SourceLine line{text, number, file, 0};
  assembler::LineLexer lexer(line, report);
  LineTokens lexed;
  for (Token token = lexer.Next(); token.Kind != TokenKind::End; token = lexer.Next()) {
    lexed.Tokens.push_back(token);
  }
  lexed.Complete = lexer.Complete();
  // Asks again after the End token to learn where lexing stopped. In "a b ; c" that is column 5,
  // byte 4, which holds the semicolon. After a malformed token the stopping place is not used, and
  // CommentAt stays npos.
  const auto end = static_cast<std::size_t>(lexer.Next().Where.Column - 1);
  if (lexed.Complete && end < text.size() && text[end] == ';') lexed.CommentAt = end;
  return lexed;
}

SourceIndex IndexSources(assembler::SourceFiles& files) {
  SourceIndex index;
  Indexer indexer(files, index);
  // Include may read a file that the assembly did not reach; it is indexed too.
  for (int file = 0; file < files.Count(); ++file) indexer.File(file);
  indexer.Finish();
  return index;
}

const Occurrence* SourceIndex::At(int file, std::size_t line, std::size_t byte) const {
  for (const Occurrence& o : Occurrences) {
    // The end is inclusive, so a cursor just behind a name still finds it: a name of length 3 at
    // byte 4 matches bytes 4 to 7. TokenAt leaves the end out and matches 4 to 6.
    if (o.Where.File == file && o.Where.Line == line && o.Where.Byte <= byte &&
        byte <= o.Where.Byte + o.Where.Length) {
      return &o;
    }
  }
  return nullptr;
}

const ClassifiedToken* SourceIndex::TokenAt(std::size_t line, std::size_t byte) const {
  for (const ClassifiedToken& t : Tokens) {
    if (t.Where.Line == line && t.Where.Byte <= byte && byte < t.Where.Byte + t.Where.Length) {
      return &t;
    }
  }
  return nullptr;
}

// For a file included more than once, the first recorded site is returned.
const IncludeSite* SourceIndex::IncludedBy(int file) const {
  for (const IncludeSite& site : Includes) {
    if (site.File == file) return &site;
  }
  return nullptr;
}

}  // namespace zelk::lsp

// What an editor asks of a source and the files it includes: where each name is defined and
// used, what kind of word each token is, and which line includes which file.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/lex_line.h"
#include "assembler/source_files.h"

namespace zelk::lsp {

// A stretch of one line of one of the assembly's files: lines from 0, bytes from the start of
// the line as the assembler reads it.
struct Span {
  int File = 0;
  std::size_t Line = 0;
  std::size_t Byte = 0;
  std::size_t Length = 0;
};

enum class NameKind { Label, Const, Cell, Macro, Parameter, LocalLabel };

struct NameDefinition {
  std::string Name;
  NameKind Kind = NameKind::Label;
  Span Where;
  std::string Statement;  // the code of the defining line, without its comment
};

// A name where it is written; Key tells the names apart: a macro's from a label's, and a macro's
// parameters and own labels from everything outside it.
struct Occurrence {
  std::string Key;
  Span Where;
  bool Defines = false;
};

enum class TokenClass {
  Mnemonic,
  Directive,
  Macro,
  Label,
  Const,
  Cell,
  Parameter,
  SeekKeyword,
  Number,
  String,
  Comment,
};

struct ClassifiedToken {
  Span Where;
  TokenClass Class = TokenClass::Number;
};

struct IncludeSite {
  Span Where;  // the .include directive's line
  int File = -1;
};

// Lines of file 0 that an editor may fold: a macro's definition, or a run of comment lines.
struct Fold {
  std::size_t First = 0;
  std::size_t Last = 0;
  bool Comment = false;
};

struct SourceIndex {
  std::map<std::string, NameDefinition> Definitions;  // by Key; the first definition holds
  std::vector<Occurrence> Occurrences;                // in the order of the files and lines
  std::vector<ClassifiedToken> Tokens;                // of file 0, in order
  std::vector<IncludeSite> Includes;                  // by the file that includes
  std::vector<Fold> Folds;                            // of file 0, in order of their ends

  // The name written at a byte of a line, if any.
  const Occurrence* At(int file, std::size_t line, std::size_t byte) const;
  const ClassifiedToken* TokenAt(std::size_t line, std::size_t byte) const;
  // The line of an including file that brought file `file` in, if any.
  const IncludeSite* IncludedBy(int file) const;
};

// The tokens of one line as the assembler lexes them, and where its comment starts.
struct LineTokens {
  std::vector<assembler::Token> Tokens;  // without the End token
  bool Complete = true;                  // false after a malformed token
  std::size_t CommentAt = std::string_view::npos;
};
LineTokens LexLine(std::string_view text, int number = 1, int file = 0);

// Indexes every file that the assembly read (the source's includes are in `files`).
SourceIndex IndexSources(assembler::SourceFiles& files);

}  // namespace zelk::lsp

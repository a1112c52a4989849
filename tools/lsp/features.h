// What an editor asks of the open documents, answered in the assembler's terms: lines from 0 and
// bytes in them, the files of each assembly by their place in it. Nothing here speaks the
// protocol (to_protocol does), so a page can ask the same without one.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "assembler/assemble.h"
#include "assembler/diagnostic.h"
#include "assembler/source_files.h"
#include "lsp/source_index.h"
#include "lsp/text_position.h"

namespace zelk::lsp {

// One document assembled with the files it includes, and indexed.
struct Analysis {
  std::string Name;  // the document's name among the open ones
  std::string Path;  // canonical; empty for a document that is no file
  std::string Text;  // the document's text, which Files views
  std::unique_ptr<assembler::SourceFiles> Files;
  assembler::AssemblyResult Result;
  SourceIndex Index;
  std::vector<TextLines> Lines;    // of each file
  std::vector<std::string> Paths;  // the canonical path of each file; file 0's is Path
};

// Assembles a document. `read` reads the files it includes (the open documents among them);
// a document that is no file includes none.
std::unique_ptr<Analysis> Analyse(std::string name, std::string path, std::string text,
                                  const assembler::FileReader& read);

// The open documents' analyses.
using Workspace = std::vector<const Analysis*>;

// A file as the editor knows it: the open document that stands for it, else its path.
struct FileId {
  std::string Document;  // the open document's name, or empty
  std::string Path;      // when no open document stands for it
  bool operator==(const FileId&) const = default;
  bool operator<(const FileId& other) const {
    return std::tie(Document, Path) < std::tie(other.Document, other.Path);
  }
};
FileId FileOf(const Workspace& workspace, const Analysis& analysis, int file);

// A stretch of a file, with the lines that turn its bytes into the editor's columns.
struct Location {
  FileId File;
  Span Where;
  const TextLines* Lines = nullptr;
};

// A place in the document itself: a line from 0 and a byte in it.
struct TextPoint {
  std::size_t Line = 0;
  std::size_t Byte = 0;
};

// A finding of the assembly, on the document's own line: one in an included file shows on the
// line that includes it, with its own place in the message.
struct DocumentDiagnostic {
  Span Where;  // of file 0
  assembler::Severity Level = assembler::Severity::Error;
  std::string Message;
  std::string Suggestion;  // what to write over Where instead, or empty
};
std::vector<DocumentDiagnostic> Diagnostics(const Analysis& analysis);

// The quick fix of a diagnostic that suggests a replacement.
struct QuickFix {
  std::string Title;
  std::string Replacement;
};
std::optional<QuickFix> QuickFixOf(std::string_view suggestion);

struct HoverResult {
  std::string Markdown;
  Span Where;  // of file 0: the word hovered
};
std::optional<HoverResult> Hover(const Analysis& analysis, TextPoint at);

// Where the name at a point is defined, or the file that an .include there reads.
std::optional<Location> Definition(const Workspace& workspace, const Analysis& analysis,
                                   TextPoint at);

// Every place of the name at a point, in every open document's assembly that defines it at
// the same place; a name that no document defines, and a macro's own names, only in this one.
struct NamePlace {
  Location Where;
  bool Defines = false;
};
std::vector<NamePlace> PlacesOfName(const Workspace& workspace, const Analysis& analysis,
                                    TextPoint at);
std::vector<Location> References(const Workspace& workspace, const Analysis& analysis, TextPoint at,
                                 bool withDefinitions);

// The places to write the new name over, or why there are none.
struct RenameEdits {
  std::string Refused;  // empty when the rename can be made
  std::vector<Location> Places;
};
RenameEdits Rename(const Workspace& workspace, const Analysis& analysis, TextPoint at,
                   std::string_view newName);

struct RenameTarget {
  Span Where;  // of file 0
  std::string Placeholder;
};
std::optional<RenameTarget> PrepareRename(const Analysis& analysis, TextPoint at);

enum class CompletionKind { Mnemonic, Directive, SeekKeyword, Label, Macro, Cell, Const };
struct CompletionItem {
  std::string Label;
  CompletionKind Kind = CompletionKind::Mnemonic;
  std::string Detail;
};
struct Completions {
  Span Replaces;  // of file 0: the word being typed, with its dot
  std::vector<CompletionItem> Items;
};
Completions Completion(const Analysis& analysis, TextPoint at);

// A label, macro, cell name or constant (a macro's own names are no symbols).
struct Symbol {
  std::string Name;
  NameKind Kind = NameKind::Label;
  std::string Detail;  // the defining statement
  Span Line;           // of file 0: the whole defining line
  Span Where;          // of file 0: the name
};
std::vector<Symbol> DocumentSymbols(const Analysis& analysis);

struct WorkspaceSymbol {
  std::string Name;
  NameKind Kind = NameKind::Label;
  Location Where;
};
// The names that contain the query in any case, each once however many documents include it.
std::vector<WorkspaceSymbol> WorkspaceSymbols(const Workspace& workspace, std::string_view query);

const std::vector<Fold>& FoldingRanges(const Analysis& analysis);

// The whole document laid out anew, to replace it up to its end; nothing when it already is.
struct WholeEdit {
  std::string Text;
  TextPoint End;
};
std::optional<WholeEdit> Formatting(const Analysis& analysis);

}  // namespace zelk::lsp

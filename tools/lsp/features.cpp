// Every answer is read off the last analysis of each document: its index for names, tokens and
// includes, its assembly for diagnostics and the values of names.
#include "lsp/features.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "lsp/descriptions.h"
#include "lsp/format_source.h"
#include "platform/text.h"
#include "syntax/is_name.h"
#include "syntax/keywords.h"

namespace zelk::lsp {
namespace {

// The UTF-8 byte-order mark. Analyse looks for it at the start of included files as they are read.
constexpr std::string_view kMark = "\xEF\xBB\xBF";

// The token at a byte of a line, for a diagnostic's range: a name or number, a string or
// character literal, or one character.
std::size_t TokenLength(std::string_view line, std::size_t byte) {
  // A place at or past the line's end has nothing to underline: the range is empty, and the line
  // is not read beyond its end.
  if (byte >= line.size()) return 0;
  // The line is lexed again on its own, since a diagnostic carries only where its token starts,
  // not how long it is.
  const LineTokens lexed = LexLine(line);
  for (const assembler::Token& token : lexed.Tokens) {
    // A token's column counts from 1 and `byte` from 0: the token at column 5 is the one at byte
    // 4.
    if (static_cast<std::size_t>(token.Where.Column - 1) == byte) return token.Length;
  }
  // No token starts at this byte, as when the place lies inside one. The range then runs over name
  // characters and dots from here on.
  std::size_t end = byte;
  auto word = [](char c) { return syntax::IsNameChar(c) || c == '.'; };
  while (end < line.size() && word(line[end])) ++end;
  // Anything else is one character wide, so that the range can be seen.
  return end == byte ? 1 : end - byte;
}

// The words DefinitionHover puts under the statement; facts such as ", record 3" are added
// straight after them, so they end without punctuation.
std::string KindText(NameKind kind) {
  switch (kind) {
    case NameKind::Label:
      return "label";
    case NameKind::Const:
      return "constant";
    case NameKind::Cell:
      return "cell name";
    case NameKind::Macro:
      return "macro";
    case NameKind::Parameter:
      return "macro parameter";
    case NameKind::LocalLabel:
      return "label of a macro: each use has its own";
  }
  return {};
}

// A macro's own names are the macro's alone: no symbols, and no completions outside it.
bool IsSymbol(NameKind kind) { return kind != NameKind::Parameter && kind != NameKind::LocalLabel; }

// Parameters and local labels would fall to Label by the default, but Completion filters them out
// with IsSymbol before it asks.
CompletionKind CompletionOf(NameKind kind) {
  switch (kind) {
    case NameKind::Macro:
      return CompletionKind::Macro;
    case NameKind::Cell:
      return CompletionKind::Cell;
    case NameKind::Const:
      return CompletionKind::Const;
    default:
      return CompletionKind::Label;
  }
}

std::string Lower(std::string_view text) { return syntax::ToLower(text); }

// The location points at the analysis's own lines, so it must not outlive the analysis.
// `where.File` is an index into that same analysis; FileOf turns it into an identity that holds
// across documents.
Location LocationOf(const Workspace& workspace, const Analysis& analysis, const Span& where) {
  return Location{FileOf(workspace, analysis, where.File), where,
                  &analysis.Lines[static_cast<std::size_t>(where.File)]};
}

// The span must come from this same analysis: its file number picks the entry of Lines, and its
// byte and length are offsets into that line.
std::string_view WordAt(const Analysis& analysis, const Span& where) {
  return analysis.Lines[static_cast<std::size_t>(where.File)]
      .Line(where.Line)
      .substr(where.Byte, where.Length);
}

std::string MnemonicHover(std::string_view word) {
  // The lookup is dereferenced unchecked, so `word` must be a mnemonic. Hover calls this only for
  // a token classed as one.
  const machine::OpInfo op = *syntax::LookUpMnemonic(word);
  char code[8];
  std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(op.Code));
  std::string text =
      "**" + std::string(op.Mnemonic) + "** (" + code + "): " + std::string(Describe(op.Code));
  // An operand the instruction does not take is left out, heading and all.
  if (op.Use1 != machine::OperandUse::None) {
    text += "\n\noperand 1, " + std::string(DescribeUse(op.Use1));
  }
  if (op.Use2 != machine::OperandUse::None) {
    text += "\n\noperand 2, " + std::string(DescribeUse(op.Use2));
  }
  return text;
}

// Builds the hover of a defined name: its statement as a code block, its kind, its number when
// there is one, and where it is defined. The statement and place come from the index, which is
// there even when the assembly failed; the number comes from the assembly's map.
std::string DefinitionHover(const Analysis& a, const NameDefinition& d) {
  std::string text = "```zasm\n" + d.Statement + "\n```\n" + KindText(d.Kind);
  const assembler::SourceMap& map = a.Result.Map;
  // Numbers are shown only from an assembly without errors. With errors the hover still gives the
  // statement, the kind and the line.
  const bool assembled = a.Result.Errors.empty();
  // Each lookup checks `contains` first, since `at` throws on a missing name; a name that the map
  // lacks simply gets no number.
  if (assembled && d.Kind == NameKind::Label && map.Labels.contains(d.Name)) {
    text += ", record " + std::to_string(map.Labels.at(d.Name));
  } else if (assembled && d.Kind == NameKind::Cell && map.Cells.contains(d.Name)) {
    text += ", cell index " + std::to_string(map.Cells.at(d.Name));
  } else if (assembled && d.Kind == NameKind::Const && map.Consts.contains(d.Name)) {
    text += ", value " + std::to_string(map.Consts.at(d.Name));
  }
  text += "; defined on line " + std::to_string(d.Where.Line + 1);
  // File 0 is the document itself, which needs no naming.
  if (d.Where.File != 0) text += " of " + a.Files->Name(d.Where.File);
  return text;
}

// Where the new name of a defined name is defined already, in an assembly that the rename
// reaches: the assembler would refuse the second definition. A name that nothing defines gets
// no definition by its rename, and clashes with none.
std::optional<std::string> ClashOf(const Workspace& workspace, const Analysis& a, TextPoint at,
                                   std::string_view newName) {
  // The point is always in file 0, the document the rename was asked in.
  const Occurrence* name = a.Index.At(0, at.Line, at.Byte);
  if (name == nullptr) return std::nullopt;
  const std::string& key = name->Key;
  // The new name in the old one's room: a macro's, the labels' and values', or one macro's own.
  const std::string newKey = key.substr(0, key.rfind(':') + 1) + std::string(newName);
  // Only the part of the key after its last ':' was replaced; with no ':' rfind gives npos, npos +
  // 1 wraps to 0, and the new name alone is the key. An unchanged key means a rename to the same
  // name, which must not clash with its own definition.
  auto defined = a.Index.Definitions.find(key);
  if (newKey == key || defined == a.Index.Definitions.end()) return std::nullopt;
  // File numbers mean something only within one analysis, so a place is compared by its FileId,
  // line and byte.
  auto placeOf = [&](const Analysis& in, const Span& where) {
    return std::tuple{FileOf(workspace, in, where.File), where.Line, where.Byte};
  };
  const auto target = placeOf(a, defined->second.Where);
  // Looks for the new key among one assembly's definitions. It is run on the document first and
  // then on the others that the rename reaches.
  auto clashIn = [&](const Analysis& b) -> std::optional<std::string> {
    auto it = b.Index.Definitions.find(newKey);
    if (it == b.Index.Definitions.end()) return std::nullopt;
    const Span& there = it->second.Where;
    std::string text = "'" + std::string(newName) + "' is already defined on line " +
                       std::to_string(there.Line + 1);
    // The file is named unless it is the document renamed in.
    if (FileOf(workspace, b, there.File) != FileId{a.Name, {}}) {
      text += " of " + platform::NarrowToUtf8(b.Files->Name(there.File));
    }
    return text;
  };
  // The document's own clash is reported before another's, as the one nearest to the user.
  if (std::optional<std::string> clash = clashIn(a)) return clash;
  // A macro's own names are the macro's alone; other names reach the documents that define them
  // at the same place, as PlacesOfName finds them.
  if (key.starts_with("p:")) return std::nullopt;
  // Another document matters only when it defines the old key at the very same place, as when both
  // include the file that defines it. A document with an unrelated name spelt the same is not
  // edited, so a clash there is none of this rename's.
  for (const Analysis* b : workspace) {
    if (b == &a) continue;
    auto it = b->Index.Definitions.find(key);
    if (it == b->Index.Definitions.end() || placeOf(*b, it->second.Where) != target) continue;
    if (std::optional<std::string> clash = clashIn(*b)) return clash;
  }
  return std::nullopt;
}

}  // namespace

// Builds the analysis in an order that matters: the texts are moved in first, the source files are
// made from them, and the assembly and the index are then taken from those files. Lines and Paths
// are filled last, one entry a file, so that a file number indexes both: 0 is the document, then
// the included files.
std::unique_ptr<Analysis> Analyse(std::string name, std::string path, std::string text,
                                  const assembler::FileReader& read) {
  auto analysis = std::make_unique<Analysis>();
  Analysis& a = *analysis;
  a.Name = std::move(name);
  a.Path = std::move(path);
  a.Text = std::move(text);
  // The files that start with a byte-order mark, by the paths the assembler read them under.
  std::set<std::string> marked;
  assembler::FileReader reader;
  // Without a path of its own, or without a function to read with, the document gets an empty
  // reader.
  if (!a.Path.empty() && read) {
    // The wrapper passes the file through unchanged and only notes its mark. It holds references
    // to `read` and to the local `marked`, so it must not be called after Analyse returns.
    reader = [&read, &marked](const std::string& included) {
      assembler::FileText file = read(included);
      if (file.Ok && std::string_view(file.Text).starts_with(kMark)) marked.insert(included);
      return file;
    };
  }
  a.Files = std::make_unique<assembler::SourceFiles>(a.Path.empty() ? a.Name : a.Path, a.Text,
                                                     a.Path, reader);
  a.Result = assembler::Assemble(*a.Files);
  a.Index = IndexSources(*a.Files);
  a.Lines.emplace_back(a.Text);
  a.Paths.push_back(a.Path);
  for (int file = 1; file < a.Files->Count(); ++file) {
    // The mark is looked up by the path as the reader was given it, not by the normal form that
    // goes into Paths below; the two spellings may differ.
    a.Lines.emplace_back(a.Files->Text(file), marked.contains(a.Files->Path(file)));
    // Normalised so that FileOf can compare it with the path of an open document by plain
    // equality. Entry 0 is kept as it was passed in.
    a.Paths.push_back(NormalPath(a.Files->Path(file)));
  }
  return analysis;
}

// Gives one file the same identity from whichever analysis it is seen. An open document goes by
// its name, even where another document includes it; a file that is not open goes by its path.
// Comparisons between documents, as in PlacesOfName and ClashOf, rest on this.
FileId FileOf(const Workspace& workspace, const Analysis& analysis, int file) {
  if (file == 0) return FileId{analysis.Name, {}};
  const std::string& path = analysis.Paths[static_cast<std::size_t>(file)];
  for (const Analysis* open : workspace) {
    // A document without a path is passed over, so that an empty path never counts as a match.
    if (!open->Path.empty() && open->Path == path) return FileId{open->Name, {}};
  }
  return FileId{{}, path};
}

// Turns the assembler's findings into ranges of the document, errors before warnings. The
// resulting spans are all in file 0, whichever file a finding came from.
std::vector<DocumentDiagnostic> Diagnostics(const Analysis& a) {
  std::vector<DocumentDiagnostic> diagnostics;
  auto add = [&](const assembler::Diagnostic& d) {
    int file = d.Where.File;
    // Line and column count from 1 in a finding and from 0 in a span: 15 and 5 become 14 and 4. A
    // 0, for no place, is held at 0 rather than wrapping to a huge unsigned value.
    auto line = static_cast<std::size_t>(std::max(d.Where.Line - 1, 0));
    auto byte = static_cast<std::size_t>(std::max(d.Where.Column - 1, 0));
    std::size_t length = 0;
    std::string message = d.Message;
    std::string suggestion = d.Suggestion;
    if (file == 0) {
      length = TokenLength(a.Lines[0].Line(line), byte);
    } else {
      // A finding in an included file shows on the line that includes it, with its own place;
      // its suggestion is for the other file, so no fix is offered here.
      message = "in " + assembler::FormatDiagnostic(platform::NarrowToUtf8(a.Files->Name(file)), d);
      suggestion.clear();
      // Each file's first includer was read before it, so the walk ends at the source.
      for (const IncludeSite* site = a.Index.IncludedBy(file); file != 0 && site != nullptr;
           site = a.Index.IncludedBy(file)) {
        // Each step moves to the line that includes the current file. If the document includes B
        // and B includes C, a finding in C goes first to B's line and then to the document's,
        // where it stays.
        file = site->Where.File;
        line = site->Where.Line;
        byte = site->Where.Byte;
        length = site->Where.Length;
      }
      // The chain broke off before the document, so the finding goes to the document's very start
      // with an empty range; a line number of another file must not be used here.
      if (file != 0) line = byte = length = 0;
    }
    diagnostics.push_back(DocumentDiagnostic{Span{0, line, byte, length}, d.Level,
                                             std::move(message), std::move(suggestion)});
  };
  for (const assembler::Diagnostic& d : a.Result.Errors) add(d);
  for (const assembler::Diagnostic& d : a.Result.Warnings) add(d);
  return diagnostics;
}

// The suggestion serves both as the title's words and as the replacement text. An empty one, as
// Diagnostics leaves for findings of included files, gives no fix.
std::optional<QuickFix> QuickFixOf(std::string_view suggestion) {
  if (suggestion.empty()) return std::nullopt;
  return QuickFix{"Change to '" + std::string(suggestion) + "'", std::string(suggestion)};
}

// Names are tried first, then the other tokens by their class. The result carries the span of the
// word it speaks of, and nothing comes back where there is nothing to say.
std::optional<HoverResult> Hover(const Analysis& a, TextPoint at) {
  if (const Occurrence* name = a.Index.At(0, at.Line, at.Byte)) {
    auto it = a.Index.Definitions.find(name->Key);
    if (it == a.Index.Definitions.end()) {
      // A name without a definition still gets an answer, so that a misspelling shows itself.
      return HoverResult{"`" + std::string(WordAt(a, name->Where)) + "`: not defined", name->Where};
    }
    return HoverResult{DefinitionHover(a, it->second), name->Where};
  }
  const ClassifiedToken* token = a.Index.TokenAt(at.Line, at.Byte);
  if (token == nullptr) return std::nullopt;
  const std::string_view word = WordAt(a, token->Where);
  std::string text;
  if (token->Class == TokenClass::Mnemonic) {
    text = MnemonicHover(word);
  } else if (token->Class == TokenClass::Directive) {
    for (const DirectiveText& directive : Directives) {
      // substr(1) drops the dot that the table's names lack: ".macro" is compared as "macro".
      if (syntax::EqualIgnoringCase(directive.Name, word.substr(1))) {
        text = "`" + std::string(directive.Form) + "`: " + std::string(directive.Does);
      }
    }
  } else if (token->Class == TokenClass::SeekKeyword) {
    // Dereferenced unchecked: a token of this class is taken to be a word that the lookup knows.
    text = "seek mode " +
           std::to_string(static_cast<std::uint32_t>(syntax::LookUpSeekKeyword(word)->Mode)) +
           ": the assembler works out the jump's operand from the target";
  }
  // Other classes of token, and a directive that the table lacks, have left the text empty and get
  // no hover.
  if (text.empty()) return std::nullopt;
  return HoverResult{std::move(text), token->Where};
}

// Goes to the included file from an .include's operand, and otherwise to the definition of the
// name at the point. Includes come first because a file's name is not a name of the index.
std::optional<Location> Definition(const Workspace& workspace, const Analysis& a, TextPoint at) {
  for (const IncludeSite& site : a.Index.Includes) {
    // The range is half open: for a file name at byte 9 of length 8, bytes 9 to 16 match and 17
    // does not.
    if (site.Where.File == 0 && site.Where.Line == at.Line && site.Where.Byte <= at.Byte &&
        at.Byte < site.Where.Byte + site.Where.Length) {
      // The start of the included file, as an empty span.
      return LocationOf(workspace, a, Span{site.File, 0, 0, 0});
    }
  }
  const Occurrence* name = a.Index.At(0, at.Line, at.Byte);
  if (name == nullptr) return std::nullopt;
  auto it = a.Index.Definitions.find(name->Key);
  if (it == a.Index.Definitions.end()) return std::nullopt;
  return LocationOf(workspace, a, it->second.Where);
}

// Gathers the places of the name at a point, for References and through it for Rename. A key alone
// does not tell that two documents mean the same name, since both may define "loop" for
// themselves; they do when the definitions lie at the same place of the same file.
std::vector<NamePlace> PlacesOfName(const Workspace& workspace, const Analysis& a, TextPoint at) {
  const Occurrence* name = a.Index.At(0, at.Line, at.Byte);
  if (name == nullptr) return {};
  const std::string key = name->Key;
  // The definition as a file and place, so that the same name in another document's assembly
  // is known for the same one.
  auto definitionOf =
      [&](const Analysis& in) -> std::optional<std::tuple<FileId, std::size_t, std::size_t>> {
    auto it = in.Index.Definitions.find(key);
    if (it == in.Index.Definitions.end()) return std::nullopt;
    return std::tuple{FileOf(workspace, in, it->second.Where.File), it->second.Where.Line,
                      it->second.Where.Byte};
  };
  const auto target = definitionOf(a);
  // A macro's own names are the macro's alone, and an undefined name is only this document's.
  const bool everywhere = target && !key.starts_with("p:");
  // When two documents include one file, both analyses hold its occurrences. `seen` lets each
  // place in once, without which a rename would edit the same bytes twice.
  std::vector<NamePlace> places;
  std::set<std::tuple<FileId, std::size_t, std::size_t>> seen;
  auto gather = [&](const Analysis& b) {
    for (const Occurrence& o : b.Index.Occurrences) {
      if (o.Key != key) continue;
      Location where = LocationOf(workspace, b, o.Where);
      // `where` is read here before the next line moves it away; the order must stay.
      if (!seen.emplace(where.File, o.Where.Line, o.Where.Byte).second) continue;
      places.push_back(NamePlace{std::move(where), o.Defines});
    }
  };
  // In the workspace's order, the document asked of among them.
  if (std::find(workspace.begin(), workspace.end(), &a) == workspace.end()) gather(a);
  for (const Analysis* b : workspace) {
    // The document itself is gathered even when its name is undefined. For the others `everywhere`
    // is tested first: without it, two undefined names would compare equal as two empty optionals.
    if (b == &a || (everywhere && definitionOf(*b) == target)) gather(*b);
  }
  return places;
}

// Filters PlacesOfName and keeps its order. Rename asks with the definitions, since a definition
// left with the old name would break the uses.
std::vector<Location> References(const Workspace& workspace, const Analysis& a, TextPoint at,
                                 bool withDefinitions) {
  std::vector<Location> locations;
  for (NamePlace& place : PlacesOfName(workspace, a, at)) {
    if (place.Defines && !withDefinitions) continue;
    locations.push_back(std::move(place.Where));
  }
  return locations;
}

RenameEdits Rename(const Workspace& workspace, const Analysis& a, TextPoint at,
                   std::string_view newName) {
  // A mnemonic or a seek keyword is refused although it may be spelt like a name, because it
  // already has a meaning in the source.
  if (!syntax::IsName(newName) || syntax::LookUpMnemonic(newName) ||
      syntax::LookUpSeekKeyword(newName)) {
    return RenameEdits{"'" + std::string(newName) + "' cannot be a name", {}};
  }
  std::vector<Location> places = References(workspace, a, at, true);
  // Checked before the clash, because ClashOf also returns none when there is no name at the
  // point, which would pass for a rename with nothing to edit.
  if (places.empty()) return RenameEdits{"there is no name to rename here", {}};
  if (std::optional<std::string> clash = ClashOf(workspace, a, at, newName)) {
    return RenameEdits{std::move(*clash), {}};
  }
  // An empty first member marks success; the refusals above fill it and leave the places empty.
  return RenameEdits{{}, std::move(places)};
}

// Answers only whether a name is at the point, and which. An undefined name qualifies too, since
// its uses can be renamed together.
std::optional<RenameTarget> PrepareRename(const Analysis& a, TextPoint at) {
  const Occurrence* name = a.Index.At(0, at.Line, at.Byte);
  if (name == nullptr) return std::nullopt;
  return RenameTarget{name->Where, std::string(WordAt(a, name->Where))};
}

Completions Completion(const Analysis& a, TextPoint at) {
  // The word being typed, with its dot: each item replaces it.
  const std::string_view text = a.Lines[0].Line(at.Line);
  // A point past the line's end is held to the end, so that the walk back stays inside the text.
  const std::size_t end = std::min(at.Byte, text.size());
  std::size_t start = end;
  while (start > 0 && syntax::IsNameChar(text[start - 1])) --start;
  // For "  .ce" with the point at byte 5, the walk stops at 3 and the dot takes it to 2: the span
  // is byte 2, length 3, and ".cell" replaces the dot too instead of doubling it.
  if (start > 0 && text[start - 1] == '.') --start;
  // The list is not narrowed by the word typed so far: the span says what an item replaces, and
  // matching is left to the caller.
  Completions completions{Span{0, at.Line, start, end - start}, {}};
  auto add = [&](std::string label, CompletionKind kind, std::string detail) {
    completions.Items.push_back(CompletionItem{std::move(label), kind, std::move(detail)});
  };
  for (const machine::OpInfo& op : machine::OpTable) {
    add(Lower(op.Mnemonic), CompletionKind::Mnemonic, std::string(Describe(op.Code)));
  }
  for (const DirectiveText& directive : Directives) {
    add("." + std::string(directive.Name), CompletionKind::Directive,
        std::string(directive.Form) + ": " + std::string(directive.Does));
  }
  for (const syntax::SeekKeyword& keyword : syntax::SeekKeywords) {
    add(std::string(keyword.Name), CompletionKind::SeekKeyword, "seek mode");
  }
  // Definitions of included files are offered too, since the document can use them. The statement
  // as the detail shows a constant's value or a macro's parameters.
  for (const auto& [key, d] : a.Index.Definitions) {
    if (IsSymbol(d.Kind)) add(d.Name, CompletionOf(d.Kind), d.Statement);
  }
  return completions;
}

std::vector<Symbol> DocumentSymbols(const Analysis& a) {
  std::vector<Symbol> symbols;
  for (const auto& [key, d] : a.Index.Definitions) {
    // Only names defined in the document itself, unlike Completion: an included file's names have
    // no place in this outline.
    if (d.Where.File != 0 || !IsSymbol(d.Kind)) continue;
    // The first span is the whole line and the second the name alone. The protocol wants the
    // second to lie within the first, which a line from byte 0 to its size ensures.
    symbols.push_back(Symbol{d.Name, d.Kind, d.Statement,
                             Span{0, d.Where.Line, 0, a.Lines[0].Line(d.Where.Line).size()},
                             d.Where});
  }
  return symbols;
}

// Finds the query anywhere in a name, ignoring case: "oo" finds "Loop". An empty query is found in
// any name and so lists the symbols of the whole workspace.
std::vector<WorkspaceSymbol> WorkspaceSymbols(const Workspace& workspace, std::string_view query) {
  const std::string folded = Lower(query);
  std::vector<WorkspaceSymbol> symbols;
  std::set<std::tuple<FileId, std::size_t, std::size_t>> seen;
  for (const Analysis* a : workspace) {
    for (const auto& [key, d] : a->Index.Definitions) {
      if (!IsSymbol(d.Kind) || Lower(d.Name).find(folded) == std::string::npos) continue;
      // A name of an included file is found by each document that includes it: said once.
      Location where = LocationOf(workspace, *a, d.Where);
      // Entered in `seen` before `where` is moved into the symbol below.
      if (!seen.emplace(where.File, d.Where.Line, d.Where.Byte).second) continue;
      symbols.push_back(WorkspaceSymbol{d.Name, d.Kind, std::move(where)});
    }
  }
  return symbols;
}

// A reference into the analysis, valid only as long as it lives.
const std::vector<Fold>& FoldingRanges(const Analysis& a) { return a.Index.Folds; }

// Gives one edit that replaces the whole document, or none when it is formatted already, so that
// the editor is not handed a change that changes nothing.
std::optional<WholeEdit> Formatting(const Analysis& a) {
  std::string formatted = FormatSource(a.Text);
  if (formatted == a.Text) return std::nullopt;
  // The edit's end is the end of the last line of the old text, not of the formatted one: the
  // range describes what is replaced.
  const std::size_t last = a.Lines[0].LastLine();
  return WholeEdit{std::move(formatted), TextPoint{last, a.Lines[0].Line(last).size()}};
}

}  // namespace zelk::lsp

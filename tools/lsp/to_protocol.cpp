// The protocol's kinds and shapes for what the features answer.
#include "lsp/to_protocol.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace zelk::lsp {

using nlohmann::json;

namespace {

// The protocol's SymbolKind of a name.
int SymbolKindOf(NameKind kind) {
  switch (kind) {
    case NameKind::Macro:
      return 6;  // Method
    case NameKind::Cell:
      return 13;  // Variable
    case NameKind::Const:
      return 14;  // Constant
    default:
      return 12;  // Function
  }
}

// The protocol's CompletionItemKind.
int CompletionKindOf(CompletionKind kind) {
  // These numbers are not those of SymbolKindOf: the protocol numbers the two lists apart, so a
  // variable is 6 here and 13 there.
  switch (kind) {
    case CompletionKind::Mnemonic:
    case CompletionKind::Directive:
      return 14;  // Keyword
    case CompletionKind::SeekKeyword:
      return 20;  // EnumMember
    case CompletionKind::Label:
      return 3;  // Function
    case CompletionKind::Macro:
      return 2;  // Method
    case CompletionKind::Cell:
      return 6;  // Variable
    case CompletionKind::Const:
      return 21;  // Constant
  }
  return 1;
}

// The legend's type and modifiers of a token, in the order of SemanticTokenTypes.
std::pair<int, int> SemanticType(TokenClass kind) {
  // The first number is an index into SemanticTokenTypes, the second a set of modifier bits. {3,
  // 1} is thus "variable" with the legend's first modifier. A change of order there must be made
  // here too.
  switch (kind) {
    case TokenClass::Mnemonic:
    case TokenClass::Directive:
      return {0, 0};
    case TokenClass::Macro:
      return {1, 0};
    case TokenClass::Label:
      return {2, 0};
    case TokenClass::Const:
      return {3, 1};  // readonly
    case TokenClass::Cell:
      return {3, 0};
    case TokenClass::Parameter:
      return {4, 0};
    case TokenClass::SeekKeyword:
      return {5, 0};
    case TokenClass::Number:
      return {6, 0};
    case TokenClass::String:
      return {7, 0};
    case TokenClass::Comment:
      return {8, 0};
  }
  return {0, 0};
}

}  // namespace

// The result refers into `object`, so it must not be kept longer than that value. A field that is
// present but null is returned, not refused.
const json& Field(const json& object, const char* name) {
  if (!object.is_object() || !object.contains(name)) {
    throw ParamsError(std::string("missing '") + name + "'");
  }
  // On a const value, operator[] needs the key to be there, which the check above makes certain.
  return object[name];
}

std::string Text(const json& object, const char* name) {
  const json& value = Field(object, name);
  if (!value.is_string()) throw ParamsError(std::string("'") + name + "' is not a string");
  return value.get<std::string>();
}

std::size_t Count(const json& object, const char* name) {
  const json& value = Field(object, name);
  // The JSON parser stores a whole number from 0 up as unsigned, so -1, 2.0 and "3" are all
  // refused here.
  if (!value.is_number_unsigned()) {
    throw ParamsError(std::string("'") + name + "' is not a number from 0 up");
  }
  // A number above 2^40 becomes 2^40, still far past any real line or column, so ByteColumn treats
  // it as past the end.
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(value.get<std::uint64_t>(), std::uint64_t{1} << 40));
}

// A missing or ill-typed field throws ParamsError. The line is not held to the text's count: past
// the last line it is kept as sent, and the byte column is 0 because Line is empty there.
TextPoint PointFrom(const json& params, const TextLines& lines, Encoding encoding) {
  const json& position = Field(params, "position");
  const std::size_t line = Count(position, "line");
  return TextPoint{line, lines.ByteColumn(line, Count(position, "character"), encoding)};
}

// A Document that is set goes out unchanged; only a file without one gets a URI built from its
// path.
std::string UriOf(const FileId& file) {
  return file.Document.empty() ? UriOfPath(file.Path) : file.Document;
}

// A span lies on one line, so both ends share where.Line. Length counts bytes, so the end is
// converted on its own instead of being added to the start: "é" at byte 0 with length 2 runs from
// character 0 to 1 in UTF-16.
json RangeOf(const Span& where, const TextLines& lines, Encoding encoding) {
  return json{
      {"start",
       {{"line", where.Line}, {"character", lines.ClientColumn(where.Line, where.Byte, encoding)}}},
      {"end",
       {{"line", where.Line},
        {"character", lines.ClientColumn(where.Line, where.Byte + where.Length, encoding)}}}};
}

// The columns are counted in the location's own Lines, since it may lie in another file than the
// one asked about. The pointer must not be null.
json ToProtocol(const Location& location, Encoding encoding) {
  return json{{"uri", UriOf(location.File)},
              {"range", RangeOf(location.Where, *location.Lines, encoding)}};
}

json ToProtocol(const std::vector<DocumentDiagnostic>& diagnostics, const TextLines& lines,
                Encoding encoding) {
  json sent = json::array();
  for (const DocumentDiagnostic& d : diagnostics) {
    // Severity 1 is the protocol's Error and 2 its Warning; every level but Error is sent as a
    // warning.
    json diagnostic = {{"range", RangeOf(d.Where, lines, encoding)},
                       {"severity", d.Level == assembler::Severity::Error ? 1 : 2},
                       {"source", "zelk-asm"},
                       {"message", d.Message}};
    // The client keeps data as it was sent and gives it back with a request for code actions.
    if (!d.Suggestion.empty()) diagnostic["data"] = {{"replacement", d.Suggestion}};
    sent.push_back(std::move(diagnostic));
  }
  return sent;
}

// Unlike Field, this does not throw on an unexpected shape: data may be absent or of another form,
// and the answer is then empty. Empty can stand for "none" because a diagnostic is never sent with
// an empty replacement.
std::string SuggestionOf(const json& diagnostic) {
  if (!diagnostic.is_object() || !diagnostic.contains("data")) return {};
  const json& data = diagnostic["data"];
  if (!data.is_object() || !data.contains("replacement") || !data["replacement"].is_string()) {
    return {};
  }
  return data["replacement"].get<std::string>();
}

// The range is taken from the client's diagnostic as it stands, already in client units, so no
// TextLines is needed. A diagnostic without a range throws ParamsError.
json ToProtocol(const QuickFix& fix, const json& diagnostic, const std::string& uri) {
  // json::array is spelled out because the library turns a brace list into an object when its
  // elements are all pairs that begin with a string.
  return json{{"title", fix.Title},
              {"kind", "quickfix"},
              {"diagnostics", json::array({diagnostic})},
              {"isPreferred", true},
              {"edit",
               {{"changes",
                 {{uri, json::array({{{"range", Field(diagnostic, "range")},
                                      {"newText", fix.Replacement}}})}}}}}};
}

json ToProtocol(const std::optional<HoverResult>& hover, const TextLines& lines,
                Encoding encoding) {
  // nullptr becomes JSON null, the protocol's answer for no hover.
  if (!hover) return nullptr;
  return json{{"contents", {{"kind", "markdown"}, {"value", hover->Markdown}}},
              {"range", RangeOf(hover->Where, lines, encoding)}};
}

json ToProtocol(const std::optional<Location>& location, Encoding encoding) {
  if (!location) return nullptr;
  return ToProtocol(*location, encoding);
}

json ToProtocol(const std::vector<Location>& locations, Encoding encoding) {
  // Starting from an array makes an empty result "[]" and not null.
  json sent = json::array();
  for (const Location& location : locations) sent.push_back(ToProtocol(location, encoding));
  return sent;
}

json ToProtocol(const RenameEdits& edits, const std::string& newName, Encoding encoding) {
  // Starts as an object, so that a rename without places sends empty changes and not null.
  json changes = json::object();
  for (const Location& place : edits.Places) {
    // The first place of a file creates a null entry, which push_back turns into an array; later
    // places of that file are added to it. Two places in one file and one in another give two
    // keys, with arrays of 2 and 1.
    changes[UriOf(place.File)].push_back(
        {{"range", RangeOf(place.Where, *place.Lines, encoding)}, {"newText", newName}});
  }
  return json{{"changes", std::move(changes)}};
}

json ToProtocol(const std::optional<RenameTarget>& target, const TextLines& lines,
                Encoding encoding) {
  // Null: nothing here can be renamed, which the client says before asking for a name.
  if (!target) return nullptr;
  return json{{"range", RangeOf(target->Where, lines, encoding)},
              {"placeholder", target->Placeholder}};
}

json ToProtocol(const Completions& completions, const TextLines& lines, Encoding encoding) {
  // All items replace the same span, so its range is worked out once. Each item's edit puts the
  // whole label over that span, so what is already typed there is not doubled.
  const json range = RangeOf(completions.Replaces, lines, encoding);
  json items = json::array();
  for (const CompletionItem& item : completions.Items) {
    items.push_back({{"label", item.Label},
                     {"kind", CompletionKindOf(item.Kind)},
                     {"detail", item.Detail},
                     {"textEdit", {{"range", range}, {"newText", item.Label}}}});
  }
  // A complete list lets the client narrow it while the user types, without asking again.
  return json{{"isIncomplete", false}, {"items", std::move(items)}};
}

json ToProtocol(const std::vector<Symbol>& symbols, const TextLines& lines, Encoding encoding) {
  json sent = json::array();
  for (const Symbol& symbol : symbols) {
    // The protocol wants selectionRange inside range, so a symbol's Where must lie within its
    // Line.
    sent.push_back({{"name", symbol.Name},
                    {"kind", SymbolKindOf(symbol.Kind)},
                    {"detail", symbol.Detail},
                    {"range", RangeOf(symbol.Line, lines, encoding)},
                    {"selectionRange", RangeOf(symbol.Where, lines, encoding)}});
  }
  return sent;
}

json ToProtocol(const std::vector<WorkspaceSymbol>& symbols, Encoding encoding) {
  json sent = json::array();
  for (const WorkspaceSymbol& symbol : symbols) {
    sent.push_back({{"name", symbol.Name},
                    {"kind", SymbolKindOf(symbol.Kind)},
                    {"location", ToProtocol(symbol.Where, encoding)}});
  }
  return sent;
}

json ToProtocol(const std::vector<Fold>& folds) {
  json sent = json::array();
  for (const Fold& fold : folds) {
    sent.push_back({{"startLine", fold.First},
                    {"endLine", fold.Last},
                    {"kind", fold.Comment ? "comment" : "region"}});
  }
  return sent;
}

json ToProtocol(const std::optional<WholeEdit>& edit, const TextLines& lines, Encoding encoding) {
  // Nothing to change is an empty list of edits.
  if (!edit) return json::array();
  const json end = {{"line", edit->End.Line},
                    {"character", lines.ClientColumn(edit->End.Line, edit->End.Byte, encoding)}};
  // The start is the client's very first position, before a byte-order mark. ClientColumn(0, 0)
  // would give 1 there in UTF-16 and leave the mark out of the replaced range.
  return json::array({{{"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", end}}},
                       {"newText", edit->Text}}});
}

const std::vector<std::string>& SemanticTokenTypes() {
  // The index of each name is what SemanticType returns, so names may be added at the end but not
  // moved alone.
  static const std::vector<std::string> kTypes = {"keyword",  "macro",     "function",
                                                  "variable", "parameter", "enumMember",
                                                  "number",   "string",    "comment"};
  return kTypes;
}

json SemanticTokens(const std::vector<ClassifiedToken>& tokens, const TextLines& lines,
                    Encoding encoding) {
  json data = json::array();
  // Each token is sent as five numbers, its position relative to the token before. The tokens must
  // come sorted by line and then column, or the unsigned differences wrap.
  std::size_t lastLine = 0;
  std::size_t lastColumn = 0;
  for (const ClassifiedToken& token : tokens) {
    const Span& s = token.Where;
    const std::size_t column = lines.ClientColumn(s.Line, s.Byte, encoding);
    // A difference of two client columns, because the span's length is in bytes.
    const std::size_t length = lines.ClientColumn(s.Line, s.Byte + s.Length, encoding) - column;
    const auto [type, modifiers] = SemanticType(token.Class);
    data.push_back(s.Line - lastLine);
    data.push_back(s.Line == lastLine ? column - lastColumn : column);
    data.push_back(length);
    data.push_back(type);
    data.push_back(modifiers);
    lastLine = s.Line;
    lastColumn = column;
  }
  return json{{"data", std::move(data)}};
}

}  // namespace zelk::lsp

// Each open document is assembled on its own, with the open documents standing in for the files
// of the same names, and indexed; every answer is read off the last analysis.
#include "lsp/server.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "assembler/assemble.h"
#include "assembler/source_files.h"
#include "command_line/version.h"
#include "lsp/descriptions.h"
#include "lsp/format_source.h"
#include "lsp/source_index.h"
#include "platform/text.h"
#include "syntax/is_name.h"
#include "syntax/keywords.h"

namespace zelk::lsp {

using nlohmann::json;

struct Analysis {
  std::string Text;  // the document's text, which Files views
  std::unique_ptr<assembler::SourceFiles> Files;
  assembler::AssemblyResult Result;
  SourceIndex Index;
  std::vector<TextLines> Lines;  // of each file
  std::set<std::string> Marked;  // the paths of the files that start with a byte-order mark
};

namespace {

// The protocol's error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kServerNotInitialized = -32002;
constexpr int kRequestFailed = -32803;

constexpr std::string_view kMark = "\xEF\xBB\xBF";

// Parameters that are not what the method takes: answered with kInvalidParams.
struct ParamsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A request that cannot be answered for what the document holds: kRequestFailed.
struct RequestFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const json& Field(const json& object, const char* name) {
  if (!object.is_object() || !object.contains(name)) {
    throw ParamsError(std::string("missing '") + name + "'");
  }
  return object[name];
}

std::string Text(const json& object, const char* name) {
  const json& value = Field(object, name);
  if (!value.is_string()) throw ParamsError(std::string("'") + name + "' is not a string");
  return value.get<std::string>();
}

std::size_t Count(const json& object, const char* name) {
  const json& value = Field(object, name);
  if (!value.is_number_unsigned()) {
    throw ParamsError(std::string("'") + name + "' is not a number from 0 up");
  }
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(value.get<std::uint64_t>(), std::uint64_t{1} << 40));
}

std::string Dumped(const json& message) {
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The token at a byte of a line, for a diagnostic's range: a name or number, a string or
// character literal, or one character.
std::size_t TokenLength(std::string_view line, std::size_t byte) {
  if (byte >= line.size()) return 0;
  const LineTokens lexed = LexLine(line);
  for (const assembler::Token& token : lexed.Tokens) {
    if (static_cast<std::size_t>(token.Where.Column - 1) == byte) return token.Length;
  }
  std::size_t end = byte;
  auto word = [](char c) { return syntax::IsNameChar(c) || c == '.'; };
  while (end < line.size() && word(line[end])) ++end;
  return end == byte ? 1 : end - byte;
}

// The semantic tokens' legend, in the order of TokenClass's values as SemanticType gives them.
const std::vector<std::string> kTokenTypes = {"keyword",  "macro",     "function",
                                              "variable", "parameter", "enumMember",
                                              "number",   "string",    "comment"};

std::pair<int, int> SemanticType(TokenClass kind) {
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

// The protocol's CompletionItemKind and SymbolKind of a name; none for a macro's own names.
struct ProtocolKinds {
  int Completion = 0;
  int Symbol = 0;
};

std::optional<ProtocolKinds> KindsOf(NameKind kind) {
  switch (kind) {
    case NameKind::Label:
      return ProtocolKinds{3, 12};  // Function
    case NameKind::Macro:
      return ProtocolKinds{2, 6};  // Method
    case NameKind::Cell:
      return ProtocolKinds{6, 13};  // Variable
    case NameKind::Const:
      return ProtocolKinds{21, 14};  // Constant
    case NameKind::Parameter:
    case NameKind::LocalLabel:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string Lower(std::string_view text) { return syntax::ToLower(text); }

}  // namespace

Server::Server(Send send, assembler::FileReader readFile)
    : send_(std::move(send)), readFile_(std::move(readFile)) {
  if (!readFile_) readFile_ = assembler::ReadSourceFile;
}
Server::~Server() = default;

void Server::Write(const json& message) { send_(Dumped(message)); }

void Server::Reply(const json& id, json result) {
  Write(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void Server::ReplyError(const json& id, int code, const std::string& message) {
  Write(json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

void Server::Log(const std::string& message) {
  Write(json{{"jsonrpc", "2.0"},
             {"method", "window/logMessage"},
             {"params", {{"type", 1}, {"message", message}}}});
}

void Server::Receive(const protocol::Frame& frame) {
  if (frame.What == protocol::Frame::Kind::End) return;
  if (frame.What == protocol::Frame::Kind::Malformed) {
    return ReplyError(nullptr, kParseError, "malformed message headers: " + frame.Problem);
  }
  // Strings that are not UTF-8 are not JSON: the parser refuses them, as a document that is not
  // text.
  bool tooDeep = false;
  const json message = protocol::ParseMessage(frame.Body, tooDeep);
  if (message.is_discarded()) return ReplyError(nullptr, kParseError, "the message is not JSON");
  if (tooDeep) {
    return ReplyError(
        nullptr, kInvalidRequest,
        "the message nests deeper than " + std::to_string(protocol::kDeepestMessage) + " levels");
  }
  Message(message);
}

void Server::Message(const json& message) {
  if (!message.is_object()) {
    return ReplyError(nullptr, kInvalidRequest, "a message is one JSON object");
  }
  const bool hasId = message.contains("id");
  const json id = hasId ? message["id"] : json(nullptr);
  if (hasId && !id.is_number_integer() && !id.is_string()) {
    return ReplyError(nullptr, kInvalidRequest, "the id is neither a number nor a string");
  }
  if (!message.contains("method")) {
    // A response to the server: it sends no requests, so there is nothing to match.
    if (hasId && (message.contains("result") || message.contains("error"))) return;
    return ReplyError(id, kInvalidRequest, "a request without a method");
  }
  if (!message["method"].is_string()) {
    return ReplyError(id, kInvalidRequest, "the method is not a string");
  }
  const std::string method = message["method"].get<std::string>();
  const json params = message.contains("params") ? message["params"] : json::object();
  if (!params.is_object() && !params.is_array()) {
    if (hasId) return ReplyError(id, kInvalidRequest, "params is neither an object nor an array");
    return;
  }
  if (hasId) return Request(id, method, params);
  Notification(method, params);
}

void Server::Request(const json& id, const std::string& method, const json& params) {
  if (method == "initialize") {
    if (initialized_) return ReplyError(id, kInvalidRequest, "initialize came twice");
    initialized_ = true;
    return Reply(id, Initialize(params));
  }
  if (!initialized_) return ReplyError(id, kServerNotInitialized, "initialize comes first");
  if (shutDown_) return ReplyError(id, kInvalidRequest, "the server is shut down");
  using Handler = json (Server::*)(const json&);
  static const std::map<std::string, Handler, std::less<>> kHandlers = {
      {"textDocument/definition", &Server::Definition},
      {"textDocument/references", &Server::References},
      {"textDocument/rename", &Server::Rename},
      {"textDocument/prepareRename", &Server::PrepareRename},
      {"textDocument/hover", &Server::Hover},
      {"textDocument/completion", &Server::Completion},
      {"textDocument/documentSymbol", &Server::Symbols},
      {"workspace/symbol", &Server::WorkspaceSymbols},
      {"textDocument/foldingRange", &Server::FoldingRanges},
      {"textDocument/semanticTokens/full", &Server::SemanticTokens},
      {"textDocument/formatting", &Server::Formatting},
      {"textDocument/codeAction", &Server::CodeActions},
  };
  if (method == "shutdown") {
    shutDown_ = true;
    return Reply(id, nullptr);
  }
  auto handler = kHandlers.find(method);
  if (handler == kHandlers.end()) {
    return ReplyError(id, kMethodNotFound, "no method '" + method + "'");
  }
  try {
    json result = (this->*handler->second)(params);
    Reply(id, std::move(result));
  } catch (const ParamsError& e) {
    ReplyError(id, kInvalidParams, e.what());
  } catch (const RequestFailed& e) {
    ReplyError(id, kRequestFailed, e.what());
  } catch (const json::exception& e) {
    ReplyError(id, kInvalidParams, e.what());
  } catch (const std::bad_alloc&) {
    ReplyError(id, kInternalError, "out of memory");
  }
}

void Server::Notification(const std::string& method, const json& params) {
  if (method == "exit") {
    exited_ = true;
    return;
  }
  if (!initialized_ || shutDown_) return;
  try {
    if (method == "textDocument/didOpen") {
      Open(params);
    } else if (method == "textDocument/didChange") {
      Change(params);
    } else if (method == "textDocument/didClose") {
      Close(params);
    }
    // Any other notification, "initialized" and "$/..." among them, asks nothing of this server.
  } catch (const ParamsError& e) {
    Log(method + ": invalid params: " + e.what());
  } catch (const json::exception& e) {
    Log(method + ": invalid params: " + e.what());
  } catch (const std::bad_alloc&) {
    Log(method + ": out of memory");
  }
}

json Server::Initialize(const json& params) {
  // UTF-8 columns when the client offers them: no conversion either way.
  if (params.is_object() && params.contains("capabilities")) {
    const json& capabilities = params["capabilities"];
    if (capabilities.is_object() && capabilities.contains("general") &&
        capabilities["general"].is_object() &&
        capabilities["general"].contains("positionEncodings") &&
        capabilities["general"]["positionEncodings"].is_array()) {
      for (const json& offered : capabilities["general"]["positionEncodings"]) {
        if (offered == "utf-8") encoding_ = Encoding::Utf8;
      }
    }
  }
  // The name's range before the new name is asked for, where the client can take it.
  const json::json_pointer prepare("/capabilities/textDocument/rename/prepareSupport");
  const bool prepares = params.is_object() && params.contains(prepare) && params[prepare] == true;
  return json{{"capabilities",
               {{"positionEncoding", encoding_ == Encoding::Utf8 ? "utf-8" : "utf-16"},
                {"textDocumentSync", {{"openClose", true}, {"change", 1}}},
                {"definitionProvider", true},
                {"referencesProvider", true},
                {"renameProvider", prepares ? json{{"prepareProvider", true}} : json(true)},
                {"hoverProvider", true},
                {"completionProvider", {{"triggerCharacters", {"."}}}},
                {"documentSymbolProvider", true},
                {"workspaceSymbolProvider", true},
                {"foldingRangeProvider", true},
                {"semanticTokensProvider",
                 {{"legend", {{"tokenTypes", kTokenTypes}, {"tokenModifiers", {"readonly"}}}},
                  {"full", true}}},
                {"documentFormattingProvider", true},
                {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}}}},
              {"serverInfo", {{"name", "zelk-lsp"}, {"version", ZELK_VERSION}}}};
}

void Server::Open(const json& params) {
  const json& document = Field(params, "textDocument");
  const std::string uri = Text(document, "uri");
  Document opened{Text(document, "text"), {}};
  std::string path;
  if (PathOfUri(uri, path)) opened.Path = NormalPath(path);
  documents_[uri] = std::move(opened);
  Reanalyse();
}

void Server::Change(const json& params) {
  const std::string uri = Text(Field(params, "textDocument"), "uri");
  auto it = documents_.find(uri);
  if (it == documents_.end()) throw ParamsError("the document '" + uri + "' is not open");
  const json& changes = Field(params, "contentChanges");
  if (!changes.is_array()) throw ParamsError("'contentChanges' is not an array");
  std::string text = it->second.Text;
  for (const json& change : changes) {
    std::string replacement = Text(change, "text");
    if (!change.contains("range")) {
      text = std::move(replacement);
      continue;
    }
    // The server asks for whole texts; a client may still send a range.
    const TextLines lines(text);
    auto offset = [&](const json& position) {
      const std::size_t line = Count(position, "line");
      if (line >= lines.Count()) return text.size();
      const std::size_t lineStart = static_cast<std::size_t>(lines.Line(line).data() - text.data());
      return lineStart + lines.ByteColumn(line, Count(position, "character"), encoding_);
    };
    const std::size_t from = offset(Field(Field(change, "range"), "start"));
    const std::size_t to = offset(Field(Field(change, "range"), "end"));
    if (to < from) throw ParamsError("a range that ends before it starts");
    text.replace(from, to - from, replacement);
  }
  it->second.Text = std::move(text);
  Reanalyse();
}

void Server::Close(const json& params) {
  const std::string uri = Text(Field(params, "textDocument"), "uri");
  documents_.erase(uri);
  analyses_.erase(uri);
  Write(json{{"jsonrpc", "2.0"},
             {"method", "textDocument/publishDiagnostics"},
             {"params", {{"uri", uri}, {"diagnostics", json::array()}}}});
  Reanalyse();
}

void Server::Reanalyse() {
  std::map<std::string, const Document*> byPath;
  for (const auto& [uri, document] : documents_) {
    if (!document.Path.empty()) byPath.emplace(document.Path, &document);
  }
  for (const auto& [uri, document] : documents_) {
    auto analysis = std::make_unique<Analysis>();
    Analysis& a = *analysis;
    a.Text = document.Text;
    assembler::FileReader reader;
    if (!document.Path.empty()) {
      reader = [this, &byPath, &a](const std::string& path) {
        const std::string normal = NormalPath(path);
        assembler::FileText read;
        if (auto open = byPath.find(normal); open != byPath.end()) {
          read = assembler::FileText{true, open->second->Text, normal, {}};
        } else {
          read = readFile_(path);
        }
        if (read.Ok && std::string_view(read.Text).starts_with(kMark)) a.Marked.insert(path);
        return read;
      };
    }
    a.Files = std::make_unique<assembler::SourceFiles>(document.Path.empty() ? uri : document.Path,
                                                       a.Text, document.Path, reader);
    a.Result = assembler::Assemble(*a.Files);
    a.Index = IndexSources(*a.Files);
    a.Lines.emplace_back(a.Text);
    for (int file = 1; file < a.Files->Count(); ++file) {
      a.Lines.emplace_back(a.Files->Text(file), a.Marked.contains(a.Files->Path(file)));
    }
    analyses_[uri] = std::move(analysis);
  }
  for (const auto& [uri, analysis] : analyses_) {
    const Analysis& a = *analysis;
    json diagnostics = json::array();
    auto add = [&](const assembler::Diagnostic& d) {
      int file = d.Where.File;
      auto line = static_cast<std::size_t>(std::max(d.Where.Line - 1, 0));
      auto byte = static_cast<std::size_t>(std::max(d.Where.Column - 1, 0));
      std::size_t length = 0;
      std::string message = d.Message;
      if (file == 0) {
        length = TokenLength(a.Lines[0].Line(line), byte);
      } else {
        // A finding in an included file shows on the line that includes it, with its own place.
        message =
            "in " + assembler::FormatDiagnostic(platform::NarrowToUtf8(a.Files->Name(file)), d);
        // Each file's first includer was read before it, so the walk ends at the source.
        for (const IncludeSite* site = a.Index.IncludedBy(file); file != 0 && site != nullptr;
             site = a.Index.IncludedBy(file)) {
          file = site->Where.File;
          line = site->Where.Line;
          byte = site->Where.Byte;
          length = site->Where.Length;
        }
        if (file != 0) line = byte = length = 0;
      }
      diagnostics.push_back({{"range", Range(a, 0, line, byte, length)},
                             {"severity", d.Level == assembler::Severity::Error ? 1 : 2},
                             {"source", "zelk-asm"},
                             {"message", message}});
    };
    for (const assembler::Diagnostic& d : a.Result.Errors) add(d);
    for (const assembler::Diagnostic& d : a.Result.Warnings) add(d);
    Write(json{{"jsonrpc", "2.0"},
               {"method", "textDocument/publishDiagnostics"},
               {"params", {{"uri", uri}, {"diagnostics", std::move(diagnostics)}}}});
  }
}

const Analysis& Server::AnalysisOf(const json& params, std::string* uri) const {
  const std::string named = Text(Field(params, "textDocument"), "uri");
  auto it = analyses_.find(named);
  if (it == analyses_.end()) throw ParamsError("the document '" + named + "' is not open");
  if (uri != nullptr) *uri = named;
  return *it->second;
}

std::string Server::UriOf(const Analysis& analysis, int file) const {
  if (file == 0) {
    for (const auto& [uri, a] : analyses_) {
      if (a.get() == &analysis) return uri;
    }
  }
  const std::string path = NormalPath(analysis.Files->Path(file));
  for (const auto& [uri, document] : documents_) {
    if (document.Path == path) return uri;
  }
  return UriOfPath(path);
}

json Server::Range(const Analysis& a, int file, std::size_t line, std::size_t byte,
                   std::size_t length) const {
  const TextLines& lines = a.Lines[static_cast<std::size_t>(file)];
  return json{
      {"start", {{"line", line}, {"character", lines.ClientColumn(line, byte, encoding_)}}},
      {"end", {{"line", line}, {"character", lines.ClientColumn(line, byte + length, encoding_)}}}};
}

namespace {

// The line and the byte in it that a request's position names.
std::pair<std::size_t, std::size_t> BytePosition(const TextLines& lines, const json& params,
                                                 Encoding encoding) {
  const json& position = Field(params, "position");
  const std::size_t line = Count(position, "line");
  return {line, lines.ByteColumn(line, Count(position, "character"), encoding)};
}

}  // namespace

json Server::Definition(const json& params) {
  const Analysis& a = AnalysisOf(params);
  const auto [line, byte] = BytePosition(a.Lines[0], params, encoding_);
  for (const IncludeSite& site : a.Index.Includes) {
    if (site.Where.File == 0 && site.Where.Line == line && site.Where.Byte <= byte &&
        byte < site.Where.Byte + site.Where.Length) {
      return json{{"uri", UriOf(a, site.File)}, {"range", Range(a, site.File, 0, 0, 0)}};
    }
  }
  const Occurrence* at = a.Index.At(0, line, byte);
  if (at == nullptr) return nullptr;
  auto it = a.Index.Definitions.find(at->Key);
  if (it == a.Index.Definitions.end()) return nullptr;
  const Span& where = it->second.Where;
  return json{{"uri", UriOf(a, where.File)},
              {"range", Range(a, where.File, where.Line, where.Byte, where.Length)}};
}

std::vector<Server::Place> Server::PlacesOfName(const json& params) const {
  const Analysis& a = AnalysisOf(params);
  const auto [line, byte] = BytePosition(a.Lines[0], params, encoding_);
  const Occurrence* at = a.Index.At(0, line, byte);
  if (at == nullptr) return {};
  const std::string key = at->Key;
  // The definition as a file and place, so that the same name in another document's assembly
  // is known for the same one.
  auto definitionOf =
      [&](const Analysis& in) -> std::optional<std::tuple<std::string, std::size_t, std::size_t>> {
    auto it = in.Index.Definitions.find(key);
    if (it == in.Index.Definitions.end()) return std::nullopt;
    return std::tuple{UriOf(in, it->second.Where.File), it->second.Where.Line,
                      it->second.Where.Byte};
  };
  const auto target = definitionOf(a);
  // A macro's own names are the macro's alone, and an undefined name is only this document's.
  const bool everywhere = target && !key.starts_with("p:");
  std::vector<Place> places;
  std::set<std::tuple<std::string, std::size_t, std::size_t>> seen;
  for (const auto& [uri, analysis] : analyses_) {
    const Analysis& b = *analysis;
    if (&b != &a && (!everywhere || definitionOf(b) != target)) continue;
    for (const Occurrence& o : b.Index.Occurrences) {
      if (o.Key != key) continue;
      std::string where = UriOf(b, o.Where.File);
      if (!seen.emplace(where, o.Where.Line, o.Where.Byte).second) continue;
      places.push_back(Place{
          where, Range(b, o.Where.File, o.Where.Line, o.Where.Byte, o.Where.Length), o.Defines});
    }
  }
  return places;
}

json Server::References(const json& params) {
  bool declarations = true;
  if (params.contains("context") && params["context"].is_object() &&
      params["context"].contains("includeDeclaration")) {
    declarations = params["context"]["includeDeclaration"] == true;
  }
  json locations = json::array();
  for (const Place& place : PlacesOfName(params)) {
    if (place.Defines && !declarations) continue;
    locations.push_back({{"uri", place.Uri}, {"range", place.Range}});
  }
  return locations;
}

json Server::Rename(const json& params) {
  const std::string name = Text(params, "newName");
  if (!syntax::IsName(name) || syntax::LookUpMnemonic(name) || syntax::LookUpSeekKeyword(name)) {
    throw RequestFailed("'" + name + "' cannot be a name");
  }
  const std::vector<Place> places = PlacesOfName(params);
  if (places.empty()) throw RequestFailed("there is no name to rename here");
  json changes = json::object();
  for (const Place& place : places) {
    changes[place.Uri].push_back({{"range", place.Range}, {"newText", name}});
  }
  return json{{"changes", std::move(changes)}};
}

json Server::PrepareRename(const json& params) {
  const Analysis& a = AnalysisOf(params);
  const auto [line, byte] = BytePosition(a.Lines[0], params, encoding_);
  const Occurrence* at = a.Index.At(0, line, byte);
  // Null: nothing here can be renamed, which the client says before asking for a name.
  if (at == nullptr) return nullptr;
  const Span& where = at->Where;
  return json{{"range", Range(a, where.File, where.Line, where.Byte, where.Length)},
              {"placeholder", std::string(a.Lines[static_cast<std::size_t>(where.File)]
                                              .Line(where.Line)
                                              .substr(where.Byte, where.Length))}};
}

json Server::Hover(const json& params) {
  const Analysis& a = AnalysisOf(params);
  const auto [line, byte] = BytePosition(a.Lines[0], params, encoding_);
  std::string text;
  std::optional<Span> span;
  if (const Occurrence* at = a.Index.At(0, line, byte)) {
    span = at->Where;
    auto it = a.Index.Definitions.find(at->Key);
    if (it == a.Index.Definitions.end()) {
      text = "`" + std::string(a.Lines[0].Line(line).substr(at->Where.Byte, at->Where.Length)) +
             "`: not defined";
    } else {
      const NameDefinition& d = it->second;
      text = "```zasm\n" + d.Statement + "\n```\n" + KindText(d.Kind);
      const assembler::SourceMap& map = a.Result.Map;
      const bool assembled = a.Result.Errors.empty();
      if (assembled && d.Kind == NameKind::Label && map.Labels.contains(d.Name)) {
        text += ", record " + std::to_string(map.Labels.at(d.Name));
      } else if (assembled && d.Kind == NameKind::Cell && map.Cells.contains(d.Name)) {
        text += ", cell index " + std::to_string(map.Cells.at(d.Name));
      } else if (assembled && d.Kind == NameKind::Const && map.Consts.contains(d.Name)) {
        text += ", value " + std::to_string(map.Consts.at(d.Name));
      }
      text += "; defined on line " + std::to_string(d.Where.Line + 1);
      if (d.Where.File != 0) text += " of " + a.Files->Name(d.Where.File);
    }
  } else if (const ClassifiedToken* token = a.Index.TokenAt(line, byte)) {
    span = token->Where;
    const std::string_view word =
        a.Lines[0].Line(line).substr(token->Where.Byte, token->Where.Length);
    if (token->Class == TokenClass::Mnemonic) {
      const machine::OpInfo op = *syntax::LookUpMnemonic(word);
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(op.Code));
      text =
          "**" + std::string(op.Mnemonic) + "** (" + code + "): " + std::string(Describe(op.Code));
      if (op.Use1 != machine::OperandUse::None) {
        text += "\n\noperand 1, " + std::string(DescribeUse(op.Use1));
      }
      if (op.Use2 != machine::OperandUse::None) {
        text += "\n\noperand 2, " + std::string(DescribeUse(op.Use2));
      }
    } else if (token->Class == TokenClass::Directive) {
      for (const DirectiveText& directive : Directives) {
        if (syntax::EqualIgnoringCase(directive.Name, word.substr(1))) {
          text = "`" + std::string(directive.Form) + "`: " + std::string(directive.Does);
        }
      }
    } else if (token->Class == TokenClass::SeekKeyword) {
      text = "seek mode " +
             std::to_string(static_cast<std::uint32_t>(syntax::LookUpSeekKeyword(word)->Mode)) +
             ": the assembler works out the jump's operand from the target";
    }
  }
  if (text.empty()) return nullptr;
  return json{{"contents", {{"kind", "markdown"}, {"value", text}}},
              {"range", Range(a, 0, span->Line, span->Byte, span->Length)}};
}

json Server::Completion(const json& params) {
  const Analysis& a = AnalysisOf(params);
  const auto [line, byte] = BytePosition(a.Lines[0], params, encoding_);
  // The word being typed, with its dot: each item replaces it.
  const std::string_view text = a.Lines[0].Line(line);
  std::size_t start = std::min(byte, text.size());
  while (start > 0 && syntax::IsNameChar(text[start - 1])) --start;
  if (start > 0 && text[start - 1] == '.') --start;
  const json range = Range(a, 0, line, start, std::min(byte, text.size()) - start);
  json items = json::array();
  auto add = [&](const std::string& label, int kind, const std::string& detail) {
    items.push_back({{"label", label},
                     {"kind", kind},
                     {"detail", detail},
                     {"textEdit", {{"range", range}, {"newText", label}}}});
  };
  constexpr int kKeyword = 14, kEnumMember = 20;
  for (const machine::OpInfo& op : machine::OpTable) {
    add(Lower(op.Mnemonic), kKeyword, std::string(Describe(op.Code)));
  }
  for (const DirectiveText& directive : Directives) {
    add("." + std::string(directive.Name), kKeyword,
        std::string(directive.Form) + ": " + std::string(directive.Does));
  }
  for (const syntax::SeekKeyword& keyword : syntax::SeekKeywords) {
    add(std::string(keyword.Name), kEnumMember, "seek mode");
  }
  for (const auto& [key, d] : a.Index.Definitions) {
    // A macro's own names only inside their macro.
    if (const std::optional<ProtocolKinds> kinds = KindsOf(d.Kind)) {
      add(d.Name, kinds->Completion, d.Statement);
    }
  }
  return json{{"isIncomplete", false}, {"items", std::move(items)}};
}

json Server::Symbols(const json& params) {
  const Analysis& a = AnalysisOf(params);
  json symbols = json::array();
  for (const auto& [key, d] : a.Index.Definitions) {
    const std::optional<ProtocolKinds> kinds = KindsOf(d.Kind);
    if (d.Where.File != 0 || !kinds) continue;
    const json selection = Range(a, 0, d.Where.Line, d.Where.Byte, d.Where.Length);
    symbols.push_back(
        {{"name", d.Name},
         {"kind", kinds->Symbol},
         {"detail", d.Statement},
         {"range", Range(a, 0, d.Where.Line, 0, a.Lines[0].Line(d.Where.Line).size())},
         {"selectionRange", selection}});
  }
  return symbols;
}

json Server::WorkspaceSymbols(const json& params) {
  // The names that contain the query, in any case; the client orders and filters further.
  const std::string query = Lower(Text(params, "query"));
  json symbols = json::array();
  std::set<std::tuple<std::string, std::size_t, std::size_t>> seen;
  for (const auto& [uri, analysis] : analyses_) {
    const Analysis& a = *analysis;
    for (const auto& [key, d] : a.Index.Definitions) {
      const std::optional<ProtocolKinds> kinds = KindsOf(d.Kind);
      if (!kinds || Lower(d.Name).find(query) == std::string::npos) continue;
      // A name of an included file is found by each document that includes it: said once.
      std::string where = UriOf(a, d.Where.File);
      if (!seen.emplace(where, d.Where.Line, d.Where.Byte).second) continue;
      symbols.push_back(
          {{"name", d.Name},
           {"kind", kinds->Symbol},
           {"location",
            {{"uri", std::move(where)},
             {"range", Range(a, d.Where.File, d.Where.Line, d.Where.Byte, d.Where.Length)}}}});
    }
  }
  return symbols;
}

json Server::FoldingRanges(const json& params) {
  const Analysis& a = AnalysisOf(params);
  json ranges = json::array();
  for (const Fold& fold : a.Index.Folds) {
    ranges.push_back({{"startLine", fold.First},
                      {"endLine", fold.Last},
                      {"kind", fold.Comment ? "comment" : "region"}});
  }
  return ranges;
}

json Server::SemanticTokens(const json& params) {
  const Analysis& a = AnalysisOf(params);
  json data = json::array();
  std::size_t lastLine = 0;
  std::size_t lastColumn = 0;
  for (const ClassifiedToken& token : a.Index.Tokens) {
    const Span& s = token.Where;
    const std::size_t column = a.Lines[0].ClientColumn(s.Line, s.Byte, encoding_);
    const std::size_t length =
        a.Lines[0].ClientColumn(s.Line, s.Byte + s.Length, encoding_) - column;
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

json Server::Formatting(const json& params) {
  std::string uri;
  const Analysis& a = AnalysisOf(params, &uri);
  const std::string& text = documents_.at(uri).Text;
  std::string formatted = FormatSource(text);
  if (formatted == text) return json::array();
  const TextLines& lines = a.Lines[0];
  const std::size_t last = lines.LastLine();
  const json end = {{"line", last},
                    {"character", lines.ClientColumn(last, lines.Line(last).size(), encoding_)}};
  return json::array({{{"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", end}}},
                       {"newText", std::move(formatted)}}});
}

json Server::CodeActions(const json& params) {
  std::string uri;
  AnalysisOf(params, &uri);
  json actions = json::array();
  const json& diagnostics = Field(Field(params, "context"), "diagnostics");
  if (!diagnostics.is_array()) throw ParamsError("'diagnostics' is not an array");
  constexpr std::string_view kHint = "did you mean '";
  for (const json& d : diagnostics) {
    const std::string message = Text(d, "message");
    const std::size_t hint = message.rfind(kHint);
    if (hint == std::string::npos || message.starts_with("in ") || !message.ends_with("'?")) {
      continue;
    }
    const std::string name =
        message.substr(hint + kHint.size(), message.size() - 2 - hint - kHint.size());
    actions.push_back(
        {{"title", "Change to '" + name + "'"},
         {"kind", "quickfix"},
         {"diagnostics", json::array({d})},
         {"isPreferred", true},
         {"edit",
          {{"changes",
            {{uri, json::array({{{"range", Field(d, "range")}, {"newText", name}}})}}}}}});
  }
  return actions;
}

int Serve(protocol::FrameReader& in, const Server::Send& out, assembler::FileReader readFile) {
  Server server(out, std::move(readFile));
  while (!server.Exited()) {
    const protocol::Frame frame = in.Next();
    if (frame.What == protocol::Frame::Kind::End) break;
    server.Receive(frame);
  }
  return server.ExitStatus();
}

}  // namespace zelk::lsp

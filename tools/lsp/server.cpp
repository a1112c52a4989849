// Each open document is assembled on its own, with the open documents standing in for the files
// of the same names; a request is read into the features' terms, answered there, and the answer
// sent in the protocol's.
#include "lsp/server.h"

#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "assembler/source_files.h"
#include "command_line/version.h"
#include "lsp/features.h"
#include "lsp/to_protocol.h"

namespace zelk::lsp {

using nlohmann::json;

namespace {

// The protocol's error codes.
constexpr int kParseError = -32700;
// The codes down to kInternalError are JSON-RPC's; the two after it belong to the Language Server
// Protocol.
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kServerNotInitialized = -32002;
constexpr int kRequestFailed = -32803;

// A request that cannot be answered for what the document holds: kRequestFailed.
struct RequestFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The -1 asks for compact output on one line. By default dump throws on a string that is not valid
// UTF-8; with `replace` the bad bytes become U+FFFD and the message still goes out.
std::string Dumped(const json& message) {
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// An empty readFile selects the assembler's own reader. Either one sits behind the include cache,
// so it is called only for what the cache cannot answer.
Server::Server(Send send, assembler::FileReader readFile)
    : send_(std::move(send)),
      includes_(readFile ? std::move(readFile)
                         : assembler::FileReader(assembler::ReadIncludedFile)) {}
Server::~Server() = default;

void Server::Write(const json& message) { send_(Dumped(message)); }

void Server::Reply(const json& id, json result) {
  Write(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

// The id is null when the request's own could not be read, as JSON-RPC asks.
void Server::ReplyError(const json& id, int code, const std::string& message) {
  Write(json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

// For trouble with a notification, which has no id and so can have no error reply. Type 1 is the
// protocol's level for errors.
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
  // The two failures are told apart: a discarded value means the body did not parse, tooDeep that
  // it nests past the limit. Neither reaches Message, so both are answered with a null id.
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
  // hasId is kept beside the id because an absent id marks a notification, while an explicit null
  // is refused just below. A number with a fraction, such as 1.5, is refused too.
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
  // Absent params become an empty object, so the handlers can look fields up without first asking
  // whether there are any.
  const json params = message.contains("params") ? message["params"] : json::object();
  if (!params.is_object() && !params.is_array()) {
    // Only a request is told of it; a notification gets no response, so a bad one is dropped.
    if (hasId) return ReplyError(id, kInvalidRequest, "params is neither an object nor an array");
    return;
  }
  if (hasId) return Request(id, method, params);
  Notification(method, params);
}

// The order of the checks is the life of a session: initialize once, then requests, then shutdown,
// after which each request is refused, a second shutdown included.
void Server::Request(const json& id, const std::string& method, const json& params) {
  if (method == "initialize") {
    if (initialized_) return ReplyError(id, kInvalidRequest, "initialize came twice");
    initialized_ = true;
    return Reply(id, Initialize(params));
  }
  if (!initialized_) return ReplyError(id, kServerNotInitialized, "initialize comes first");
  if (shutDown_) return ReplyError(id, kInvalidRequest, "the server is shut down");
  using Handler = json (Server::*)(const json&);
  // A new feature needs its entry here and its capability in Initialize, or clients will not know
  // to ask for it. The methods that change the session's state, initialize and shutdown, are
  // handled outside the table.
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
    // The result is complete before anything is sent, so a handler that throws midway yields one
    // error response and not a partial answer.
    json result = (this->*handler->second)(params);
    Reply(id, std::move(result));
  } catch (const ParamsError& e) {
    ReplyError(id, kInvalidParams, e.what());
  } catch (const RequestFailed& e) {
    ReplyError(id, kRequestFailed, e.what());
  } catch (const json::exception& e) {
    // Thrown by the JSON library when a handler meets a value of an unexpected type, which here
    // comes from the client's params.
    ReplyError(id, kInvalidParams, e.what());
  } catch (const std::bad_alloc&) {
    ReplyError(id, kInternalError, "out of memory");
  }
}

void Server::Notification(const std::string& method, const json& params) {
  // Tested before the session's state, so it works before initialize and after shutdown as well.
  // Serve sees the flag and leaves its loop.
  if (method == "exit") {
    exited_ = true;
    return;
  }
  // There is no one to answer, so notifications outside the session are dropped without a word.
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
        // The client's order of preference is not weighed: UTF-8 is taken wherever it stands in
        // the list. The choice is settled before any position is read, since requests and document
        // notifications wait for initialize.
        if (offered == "utf-8") encoding_ = Encoding::Utf8;
      }
    }
  }
  // The name's range before the new name is asked for, where the client can take it.
  const json::json_pointer prepare("/capabilities/textDocument/rename/prepareSupport");
  // The path is tested first because looking up a missing one in a const value throws. Comparing
  // with true makes any value that is not a boolean count as no.
  const bool prepares = params.is_object() && params.contains(prepare) && params[prepare] == true;
  // A client relies on this answer for the whole session. Sync kind 1 asks for the full text at
  // each change, and semantic tokens refer to the legend's types and modifiers by position, so its
  // order must agree with what SemanticTokens sends.
  return json{
      {"capabilities",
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
         {{"legend", {{"tokenTypes", SemanticTokenTypes()}, {"tokenModifiers", {"readonly"}}}},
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
  // A uri that names no file leaves Path empty: the document is still assembled, but it stands in
  // for no file and includes none.
  if (PathOfUri(uri, path)) opened.Path = NormalPath(path);
  documents_[uri] = std::move(opened);
  // Opened anew, it is published anew.
  published_.erase(uri);
  Reanalyse();
}

void Server::Change(const json& params) {
  const std::string uri = Text(Field(params, "textDocument"), "uri");
  auto it = documents_.find(uri);
  if (it == documents_.end()) throw ParamsError("the document '" + uri + "' is not open");
  const json& changes = Field(params, "contentChanges");
  if (!changes.is_array()) throw ParamsError("'contentChanges' is not an array");
  // The edits are made on a copy and stored only after the last one, so params that prove invalid
  // halfway leave the document as it was.
  std::string text = it->second.Text;
  for (const json& change : changes) {
    // Changes apply in order, each range measured in the text the earlier ones left. That is why
    // the line table is built again for each.
    std::string replacement = Text(change, "text");
    if (!change.contains("range")) {
      text = std::move(replacement);
      continue;
    }
    // The server asks for whole texts; a client may still send a range.
    const TextLines lines(text);
    // Turns a line and a column in the client's encoding into a byte offset. A line past the last
    // gives the end of the text. The subtraction holds because the lines are views into `text`, so
    // it must not be called after the replace below.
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
  // Reanalyse only fills in entries for open documents and removes none, so the closed one's
  // analysis has to go here.
  analyses_.erase(uri);
  published_.erase(uri);
  // The empty list clears what the client still shows for the document. The others are then
  // assembled again, since an include of this file now reads it from disk and no longer from the
  // editor.
  Publish(uri, json::array());
  Reanalyse();
}

void Server::Reanalyse() {
  std::map<std::string, const Document*> byPath;
  for (const auto& [uri, document] : documents_) {
    // Two uris may come to the same normal path; emplace keeps the first one met. The pointers
    // stay good because documents_ is not changed during this call.
    if (!document.Path.empty()) byPath.emplace(document.Path, &document);
  }
  // Holds byPath by reference, so it must not be used after this call returns.
  const assembler::FileReader reader = [this, &byPath](const std::string& path) {
    const std::string normal = NormalPath(path);
    if (auto open = byPath.find(normal); open != byPath.end()) {
      // The open text wins over the file on disk, so edits not yet saved show at once in the
      // documents that include it.
      return assembler::FileText{true, open->second->Text, normal, {}};
    }
    return includes_.Read(path);
  };
  for (const auto& [uri, document] : documents_) {
    // All of them are assembled after any change, since any may include the changed one. This
    // replaces the old analyses, so a reference from AnalysisOf does not last beyond it.
    analyses_[uri] = Analyse(uri, document.Path, document.Text, reader);
  }
  // Once, after the last document: a sweep forgets what was not read since the one before, and
  // sweeping between documents would drop includes that only a later one reads.
  includes_.Sweep();
  // Only what changed goes out: every keystroke assembles every open document again, and the
  // client keeps what it was last sent.
  for (const auto& [uri, analysis] : analyses_) {
    json diagnostics = ToProtocol(Diagnostics(*analysis), analysis->Lines[0], encoding_);
    // `first` is true for a uri with nothing published yet, so a newly opened document gets its
    // list even when it is empty.
    auto [last, first] = published_.try_emplace(uri);
    if (!first && last->second == diagnostics) continue;
    // Kept as a copy before the original is moved into the message; the next round compares with
    // it.
    last->second = diagnostics;
    Publish(uri, std::move(diagnostics));
  }
}

void Server::Publish(const std::string& uri, json diagnostics) {
  Write(json{{"jsonrpc", "2.0"},
             {"method", "textDocument/publishDiagnostics"},
             {"params", {{"uri", uri}, {"diagnostics", std::move(diagnostics)}}}});
}

// Looks only among the analyses of open documents, so a request for any other file fails as
// invalid params. `uri` is filled in for callers that need the name back.
const Analysis& Server::AnalysisOf(const json& params, std::string* uri) const {
  const std::string named = Text(Field(params, "textDocument"), "uri");
  auto it = analyses_.find(named);
  if (it == analyses_.end()) throw ParamsError("the document '" + named + "' is not open");
  if (uri != nullptr) *uri = named;
  return *it->second;
}

// Plain pointers that analyses_ still owns: build it for one request and do not keep it.
Workspace Server::OpenAnalyses() const {
  Workspace workspace;
  for (const auto& [uri, analysis] : analyses_) workspace.push_back(analysis.get());
  return workspace;
}

json Server::Definition(const json& params) {
  const Analysis& a = AnalysisOf(params);
  // File 0 of an analysis is the document itself, so Lines[0] is the table that turns the client's
  // column into a byte. The other position requests do the same.
  return ToProtocol(lsp::Definition(OpenAnalyses(), a, PointFrom(params, a.Lines[0], encoding_)),
                    encoding_);
}

json Server::References(const json& params) {
  // Declarations are included when the client does not say; once the field is there, only a true
  // value keeps them.
  bool declarations = true;
  if (params.contains("context") && params["context"].is_object() &&
      params["context"].contains("includeDeclaration")) {
    declarations = params["context"]["includeDeclaration"] == true;
  }
  const Analysis& a = AnalysisOf(params);
  return ToProtocol(
      lsp::References(OpenAnalyses(), a, PointFrom(params, a.Lines[0], encoding_), declarations),
      encoding_);
}

json Server::Rename(const json& params) {
  const std::string name = Text(params, "newName");
  const Analysis& a = AnalysisOf(params);
  const RenameEdits edits =
      lsp::Rename(OpenAnalyses(), a, PointFrom(params, a.Lines[0], encoding_), name);
  // Request turns this into a kRequestFailed error carrying the reason, so the user learns why
  // instead of getting an edit that changes nothing.
  if (!edits.Refused.empty()) throw RequestFailed(edits.Refused);
  return ToProtocol(edits, name, encoding_);
}

json Server::PrepareRename(const json& params) {
  const Analysis& a = AnalysisOf(params);
  return ToProtocol(lsp::PrepareRename(a, PointFrom(params, a.Lines[0], encoding_)), a.Lines[0],
                    encoding_);
}

json Server::Hover(const json& params) {
  const Analysis& a = AnalysisOf(params);
  return ToProtocol(lsp::Hover(a, PointFrom(params, a.Lines[0], encoding_)), a.Lines[0], encoding_);
}

json Server::Completion(const json& params) {
  const Analysis& a = AnalysisOf(params);
  return ToProtocol(lsp::Completion(a, PointFrom(params, a.Lines[0], encoding_)), a.Lines[0],
                    encoding_);
}

json Server::Symbols(const json& params) {
  const Analysis& a = AnalysisOf(params);
  return ToProtocol(DocumentSymbols(a), a.Lines[0], encoding_);
}

json Server::WorkspaceSymbols(const json& params) {
  // Names no document: the search runs over every open one and what it includes.
  return ToProtocol(lsp::WorkspaceSymbols(OpenAnalyses(), Text(params, "query")), encoding_);
}

json Server::FoldingRanges(const json& params) {
  return ToProtocol(lsp::FoldingRanges(AnalysisOf(params)));
}

json Server::SemanticTokens(const json& params) {
  const Analysis& a = AnalysisOf(params);
  return lsp::SemanticTokens(a.Index.Tokens, a.Lines[0], encoding_);
}

json Server::Formatting(const json& params) {
  // Only the document is read from the params. The tab size and other options a client sends have
  // no effect, as the layout is fixed.
  const Analysis& a = AnalysisOf(params);
  return ToProtocol(lsp::Formatting(a), a.Lines[0], encoding_);
}

json Server::CodeActions(const json& params) {
  std::string uri;
  // Called for its check that the document is open and for the uri; the analysis itself is not
  // used. The fixes come from the diagnostics the client sends back.
  AnalysisOf(params, &uri);
  const json& diagnostics = Field(Field(params, "context"), "diagnostics");
  if (!diagnostics.is_array()) throw ParamsError("'diagnostics' is not an array");
  json actions = json::array();
  for (const json& d : diagnostics) {
    Text(d, "message");  // a diagnostic without one is no diagnostic
    // A diagnostic without a usable suggestion adds nothing, so the answer may be an empty array.
    if (const std::optional<QuickFix> fix = QuickFixOf(SuggestionOf(d))) {
      actions.push_back(ToProtocol(*fix, d, uri));
    }
  }
  return actions;
}

int Serve(protocol::FrameReader& in, const Server::Send& out, assembler::FileReader readFile) {
  Server server(out, std::move(readFile));
  // Ends on an exit notification or at the end of the input, whichever comes first; the status is
  // asked of the server in both cases.
  while (!server.Exited()) {
    const protocol::Frame frame = in.Next();
    if (frame.What == protocol::Frame::Kind::End) break;
    server.Receive(frame);
  }
  return server.ExitStatus();
}

}  // namespace zelk::lsp

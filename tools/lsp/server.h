// The language server: the protocol's lifecycle and requests over the open documents, each
// assembled as the user types with the assembler's own diagnostics, names and includes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "assembler/source_files.h"
#include "lsp/include_cache.h"
#include "lsp/text_position.h"
#include "protocol/framing.h"

namespace zelk::lsp {

struct Analysis;

class Server {
 public:
  // Takes the body of each message the server sends.
  using Send = std::function<void(const std::string& body)>;
  // `readFile` reads a file that no open document stands for; without it, the file system.
  explicit Server(Send send, assembler::FileReader readFile = {});
  ~Server();

  void Receive(const protocol::Frame& frame);

  bool Exited() const { return exited_; }
  // After exit: 0 when shutdown came first, else 1, as the protocol asks.
  int ExitStatus() const { return exited_ && shutDown_ ? 0 : 1; }

 private:
  struct Document {
    std::string Text;
    std::string Path;  // canonical; empty for a document that is no file
  };

  void Message(const nlohmann::json& message);
  void Request(const nlohmann::json& id, const std::string& method, const nlohmann::json& params);
  void Notification(const std::string& method, const nlohmann::json& params);
  void Reply(const nlohmann::json& id, nlohmann::json result);
  void ReplyError(const nlohmann::json& id, int code, const std::string& message);
  void Write(const nlohmann::json& message);
  void Log(const std::string& message);

  nlohmann::json Initialize(const nlohmann::json& params);
  void Open(const nlohmann::json& params);
  void Change(const nlohmann::json& params);
  void Close(const nlohmann::json& params);
  // Assembles every open document again (an included one may have changed) and publishes the
  // diagnostics that changed.
  void Reanalyse();
  void Publish(const std::string& uri, nlohmann::json diagnostics);

  nlohmann::json Definition(const nlohmann::json& params);
  nlohmann::json References(const nlohmann::json& params);
  nlohmann::json Rename(const nlohmann::json& params);
  nlohmann::json PrepareRename(const nlohmann::json& params);
  nlohmann::json WorkspaceSymbols(const nlohmann::json& params);
  nlohmann::json FoldingRanges(const nlohmann::json& params);
  nlohmann::json Hover(const nlohmann::json& params);
  nlohmann::json Completion(const nlohmann::json& params);
  nlohmann::json Symbols(const nlohmann::json& params);
  nlohmann::json SemanticTokens(const nlohmann::json& params);
  nlohmann::json Formatting(const nlohmann::json& params);
  nlohmann::json CodeActions(const nlohmann::json& params);

  // The open document and its analysis that a request's textDocument names.
  const Analysis& AnalysisOf(const nlohmann::json& params, std::string* uri = nullptr) const;
  std::vector<const Analysis*> OpenAnalyses() const;

  Send send_;
  IncludeCache includes_;  // of the files that no open document stands for
  Encoding encoding_ = Encoding::Utf16;
  bool initialized_ = false;
  bool shutDown_ = false;
  bool exited_ = false;
  std::map<std::string, Document> documents_;                  // by URI
  std::map<std::string, std::unique_ptr<Analysis>> analyses_;  // by URI
  std::map<std::string, nlohmann::json> published_;            // the diagnostics last sent, by URI
};

// Reads and answers messages until exit or the end of the input; the exit status.
int Serve(protocol::FrameReader& in, const Server::Send& out, assembler::FileReader readFile = {});

}  // namespace zelk::lsp

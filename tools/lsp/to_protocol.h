// The features' answers as the protocol's JSON, and the protocol's parameters as the features'
// plain inputs: columns in the client's units, files as URIs.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lsp/features.h"
#include "lsp/text_position.h"

namespace zelk::lsp {

// Parameters that are not what the method takes: answered with the protocol's InvalidParams.
struct ParamsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A field of an object, a string, a count from 0 (capped, so that sums of them cannot wrap).
const nlohmann::json& Field(const nlohmann::json& object, const char* name);
std::string Text(const nlohmann::json& object, const char* name);
std::size_t Count(const nlohmann::json& object, const char* name);

// A request's "position" in the document that `lines` holds.
TextPoint PointFrom(const nlohmann::json& params, const TextLines& lines, Encoding encoding);

std::string UriOf(const FileId& file);
nlohmann::json RangeOf(const Span& where, const TextLines& lines, Encoding encoding);
nlohmann::json ToProtocol(const Location& location, Encoding encoding);

nlohmann::json ToProtocol(const std::vector<DocumentDiagnostic>& diagnostics,
                          const TextLines& lines, Encoding encoding);
// The suggestion that a diagnostic the server sent carries in its data, or empty.
std::string SuggestionOf(const nlohmann::json& diagnostic);
// The quick fix over the client's own diagnostic, in the document `uri`.
nlohmann::json ToProtocol(const QuickFix& fix, const nlohmann::json& diagnostic,
                          const std::string& uri);

nlohmann::json ToProtocol(const std::optional<HoverResult>& hover, const TextLines& lines,
                          Encoding encoding);
nlohmann::json ToProtocol(const std::optional<Location>& location, Encoding encoding);
nlohmann::json ToProtocol(const std::vector<Location>& locations, Encoding encoding);
// A rename that is made: its places as a workspace edit.
nlohmann::json ToProtocol(const RenameEdits& edits, const std::string& newName, Encoding encoding);
nlohmann::json ToProtocol(const std::optional<RenameTarget>& target, const TextLines& lines,
                          Encoding encoding);
nlohmann::json ToProtocol(const Completions& completions, const TextLines& lines,
                          Encoding encoding);
nlohmann::json ToProtocol(const std::vector<Symbol>& symbols, const TextLines& lines,
                          Encoding encoding);
nlohmann::json ToProtocol(const std::vector<WorkspaceSymbol>& symbols, Encoding encoding);
nlohmann::json ToProtocol(const std::vector<Fold>& folds);
nlohmann::json ToProtocol(const std::optional<WholeEdit>& edit, const TextLines& lines,
                          Encoding encoding);

// The semantic tokens' legend, and the tokens of a document in its terms.
const std::vector<std::string>& SemanticTokenTypes();
nlohmann::json SemanticTokens(const std::vector<ClassifiedToken>& tokens, const TextLines& lines,
                              Encoding encoding);

}  // namespace zelk::lsp

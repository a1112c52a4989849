// The editor's help in the page: the one document analysed as zelk-lsp analyses an open one
// (tools/lsp/features.h), and its diagnostics, hover, completion and definitions as JSON. A module
// of its own beside the machine's, loaded once the page is up, so that the machine's stays small
// and a run that keeps its worker busy leaves the help answering. Places are lines from 0 and
// bytes of UTF-8 in them; a call that gives text returns a pointer valid until the next such call.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assembler/diagnostic.h"
#include "assembler/source_files.h"
#include "lsp/features.h"
#include "module_answer.h"
#include "platform/web/memory_files.h"

namespace {

using namespace zelk;
using namespace zelk::web;
using Json = nlohmann::ordered_json;  // the flavour the tools write (module_answer.h)

std::unique_ptr<lsp::Analysis> analysis;

const char* Severity(assembler::Severity level) {
  return level == assembler::Severity::Error ? "error" : "warning";
}

Json SpanJson(const lsp::Span& where) {
  return {{"line", where.Line}, {"byte", where.Byte}, {"length", where.Length}};
}

const char* KindName(lsp::CompletionKind kind) {
  switch (kind) {
    case lsp::CompletionKind::Mnemonic:
      return "mnemonic";
    case lsp::CompletionKind::Directive:
      return "directive";
    case lsp::CompletionKind::SeekKeyword:
      return "seek mode";
    case lsp::CompletionKind::Label:
      return "label";
    case lsp::CompletionKind::Macro:
      return "macro";
    case lsp::CompletionKind::Cell:
      return "cell";
    case lsp::CompletionKind::Const:
      return "constant";
  }
  return "";
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void zelk_help_write_file(const char* name, const char* bytes,
                                               std::size_t size) {
  platform::web::WriteMemoryFile(name, std::string_view(bytes, size));
}

// Analyses `text` as the document `name`. Gives its diagnostics in source order, each with the
// editor's place (lsp::Diagnostics: one of an included file on the line that includes it) and
// the text zelk-asm writes for it, the line and the caret under it.
EMSCRIPTEN_KEEPALIVE const char* zelk_help_analyse(const char* name, const char* text) {
  analysis = lsp::Analyse(name, name, text, web::ReadPageFile);
  const lsp::Analysis& a = *analysis;
  // Diagnostics gives the errors, then the warnings, as the assembly holds them.
  std::vector<assembler::Diagnostic> said = a.Result.Errors;
  said.insert(said.end(), a.Result.Warnings.begin(), a.Result.Warnings.end());
  const std::vector<lsp::DocumentDiagnostic> shown = lsp::Diagnostics(a);
  std::vector<std::size_t> order(said.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return assembler::InSourceOrder(said[x], said[y]);
  });
  Json diagnostics = Json::array();
  for (std::size_t i : order) {
    const assembler::Diagnostic& d = said[i];
    const std::string& file = a.Files->Name(d.Where.File);
    Json item = SpanJson(shown[i].Where);
    item["severity"] = Severity(d.Level);
    item["message"] = shown[i].Message;
    item["text"] = assembler::FormatDiagnostic(file, d) + "\n" +
                   assembler::CaretLines(a.Files->LineOf(d.Where), d.Where.Column);
    diagnostics.push_back(std::move(item));
  }
  return Answer(Json{{"diagnostics", std::move(diagnostics)}});
}

// What the last analysis says of the word at a place: markdown and the word's span, or null.
EMSCRIPTEN_KEEPALIVE const char* zelk_help_hover(std::size_t line, std::size_t byte) {
  if (analysis == nullptr) return Answer(Json(nullptr));
  const auto hover = lsp::Hover(*analysis, lsp::TextPoint{line, byte});
  if (!hover) return Answer(Json(nullptr));
  Json result = SpanJson(hover->Where);
  result["markdown"] = hover->Markdown;
  return Answer(result);
}

// The word being typed at a place (its span) and every completion the language server offers.
EMSCRIPTEN_KEEPALIVE const char* zelk_help_complete(std::size_t line, std::size_t byte) {
  if (analysis == nullptr) return Answer(Json(nullptr));
  const lsp::Completions completions = lsp::Completion(*analysis, lsp::TextPoint{line, byte});
  Json items = Json::array();
  for (const lsp::CompletionItem& item : completions.Items) {
    items.push_back(
        {{"label", item.Label}, {"kind", KindName(item.Kind)}, {"detail", item.Detail}});
  }
  Json result = SpanJson(completions.Replaces);
  result["items"] = std::move(items);
  return Answer(result);
}

// Where the name at a place is defined: a span of the document, or the file (an included one)
// and the span in it; null when there is no such name.
EMSCRIPTEN_KEEPALIVE const char* zelk_help_definition(std::size_t line, std::size_t byte) {
  if (analysis == nullptr) return Answer(Json(nullptr));
  const lsp::Workspace workspace{analysis.get()};
  const auto where = lsp::Definition(workspace, *analysis, lsp::TextPoint{line, byte});
  if (!where) return Answer(Json(nullptr));
  Json result = SpanJson(where->Where);
  result["file"] = where->Where.File == 0 ? std::string() : where->File.Path;
  return Answer(result);
}

}  // extern "C"

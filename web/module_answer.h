// What the calls of the page's three sources (the playground's, the help's, the tests': the
// latter two linked into one module) share: the answer a call that gives text returns, and
// .include reading the page's files. Each source includes this once: its own copy, local to it,
// as if written there (what one of them does not call is left out).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "assembler/source_files.h"
#include "platform/web/memory_files.h"

namespace zelk::web {
namespace {

std::string answer;  // what the last call that gives text gave

// The answer as UTF-8 text, valid until the next call that gives text. The texts are the
// assembler's, whose messages quote every byte of the source that is not printable ASCII, and a
// program's cells or output, which may be any bytes: those that are no UTF-8 are replaced. A
// module whose libraries write nlohmann::ordered_json (the tools') answers in it too, so that
// it links one flavour of the library.
template <class Json = nlohmann::json>
const char* Answer(const Json& json) {
  answer = json.dump(-1, ' ', false, Json::error_handler_t::replace);
  return answer.c_str();
}

// Text as it is, in the same place.
[[maybe_unused]] const char* AnswerText(std::string text) {
  answer = std::move(text);
  return answer.c_str();
}

// A page file's text for the assembler, as zelk-asm reads the disk's.
[[maybe_unused]] assembler::FileText ReadPageFile(const std::string& path) {
  assembler::FileText result;
  const auto file = platform::web::FindMemoryFile(path);
  if (file == nullptr) {
    result.Reason = "cannot open '" + path + "': No such file or directory";
    return result;
  }
  result.Text.assign(file->Content->begin(), file->Content->end());
  result.Identity = std::to_string(file->Index);
  result.Ok = true;
  return result;
}

template <class Json = nlohmann::json, class T>
Json OrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace
}  // namespace zelk::web

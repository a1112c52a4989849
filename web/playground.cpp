// The page's calls into the machine and the tools: its files, the assembler with zelk-asm's
// diagnostics, the disassembler, and runs of the real front end. Texts cross as UTF-8; a call
// that gives text returns a pointer that stays valid until the next such call.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "assembler/assemble.h"
#include "assembler/source_files.h"
#include "disassembler/disassemble.h"
#include "platform/web/memory_files.h"

namespace {

using namespace zelk;

// A JSON string: the text as it is, with what JSON must escape escaped. The texts here are the
// assembler's, whose messages quote every byte of the source that is not printable ASCII.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string answer;  // what the last call that gives text gave

const char* Answer(std::string text) {
  answer = std::move(text);
  return answer.c_str();
}

// .include reads the page's files, as zelk-asm reads the disk's.
assembler::FileText ReadPageFile(const std::string& path) {
  assembler::FileText result;
  const auto file = platform::web::FindMemoryFile(path);
  if (file == nullptr) {
    result.Reason = "cannot open '" + path + "': No such file or directory";
    return result;
  }
  result.Text.assign(file->Bytes.begin(), file->Bytes.end());
  result.Identity = std::to_string(file->Index);
  result.Ok = true;
  return result;
}

// "NAME.zasm" gives "NAME.zelk"; any other name gets ".zelk" added.
std::string ProgramName(std::string_view source) {
  constexpr std::string_view kSourceEnding = ".zasm";
  if (source.size() > kSourceEnding.size() && source.ends_with(kSourceEnding)) {
    source.remove_suffix(kSourceEnding.size());
  }
  return std::string(source) + ".zelk";
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void zelk_write_file(const char* name, const char* bytes, std::size_t size) {
  platform::web::WriteMemoryFile(name, std::string_view(bytes, size));
}

// The bytes of a page file and their count; none for a missing file.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* zelk_file_bytes(const char* name) {
  const auto file = platform::web::FindMemoryFile(name);
  return file == nullptr ? nullptr : file->Bytes.data();
}
EMSCRIPTEN_KEEPALIVE std::size_t zelk_file_size(const char* name) {
  const auto file = platform::web::FindMemoryFile(name);
  return file == nullptr ? 0 : file->Bytes.size();
}

// Assembles the page file `source` into the page file its program name gives (left alone after
// an error) and the listing beside it (NAME.lst). Gives JSON: the program's name, whether it was
// written, each error and warning in source order with its line, column and the text zelk-asm
// writes for it, and the source line of each record.
EMSCRIPTEN_KEEPALIVE const char* zelk_assemble(const char* source) {
  const assembler::FileText text = ReadPageFile(source);
  assembler::SourceFiles files(source, text.Text, text.Identity, ReadPageFile);
  std::ostringstream listing;
  const assembler::AssemblyResult result = assembler::Assemble(files, &listing);

  assembler::Diagnostics said = result.Errors;
  said.insert(said.end(), result.Warnings.begin(), result.Warnings.end());
  std::stable_sort(said.begin(), said.end(), assembler::InSourceOrder);
  std::string diagnostics;
  for (const assembler::Diagnostic& d : said) {
    const std::string& file = files.Name(d.Where.File);
    diagnostics += std::string(diagnostics.empty() ? "" : ",") + "{\"file\":" + Quoted(file) +
                   ",\"line\":" + std::to_string(d.Where.Line) +
                   ",\"column\":" + std::to_string(d.Where.Column) + ",\"severity\":\"" +
                   (d.Level == assembler::Severity::Error ? "error" : "warning") +
                   "\",\"message\":" + Quoted(d.Message) + ",\"text\":" +
                   Quoted(assembler::FormatDiagnostic(file, d) + "\n" +
                          assembler::CaretLines(files.LineOf(d.Where), d.Where.Column)) +
                   "}";
  }
  const std::string program = ProgramName(source);
  const bool written = result.Errors.empty();
  std::string lines;
  if (written) {
    platform::web::WriteMemoryFile(
        program, std::string_view(reinterpret_cast<const char*>(result.Bytes.data()),
                                  result.Bytes.size()));
    platform::web::WriteMemoryFile(program.substr(0, program.size() - 5) + ".lst", listing.str());
    // Lines of the source itself; a record of an included file has none here (0).
    for (std::size_t record = 0; record < result.Map.RecordLines.size(); ++record) {
      const bool own = result.Map.FileOf(static_cast<std::uint32_t>(record)) == 0;
      lines += std::string(record == 0 ? "" : ",") +
               std::to_string(own ? result.Map.RecordLines[record] : 0);
    }
  }
  return Answer("{\"program\":" + Quoted(program) + ",\"written\":" + (written ? "true" : "false") +
                ",\"diagnostics\":[" + diagnostics + "],\"recordLines\":[" + lines + "]}");
}

// The disassembly of a page file, which assembles back to its bytes.
EMSCRIPTEN_KEEPALIVE const char* zelk_disassemble(const char* name) {
  const auto file = platform::web::FindMemoryFile(name);
  if (file == nullptr) return Answer("");
  return Answer(disassembler::Disassemble(file->Bytes));
}

}  // extern "C"

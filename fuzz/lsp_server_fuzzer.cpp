// The language server's message loop over any bytes: every message it sends is one JSON-RPC
// object, a response carries a result or an error, and the framing around it reads back whole.
//
// Input: the bytes of the standard input, as a client would send them (the seeds are sessions).
// Files that no open document stands for read as missing: a run touches no file system.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "lsp/server.h"
#include "protocol/framing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  std::size_t at = 0;
  // Small reads, so that frames cross the reader's refills.
  protocol::FrameReader in([&](char* into, std::size_t room) {
    const std::size_t n = std::min({room, size - at, std::size_t{7}});
    std::memcpy(into, data + at, n);
    at += n;
    return n;
  });
  const auto out = [](const std::string& body) {
    std::string frame = protocol::Framed(body);
    std::size_t taken = 0;
    protocol::FrameReader back([&](char* into, std::size_t room) {
      const std::size_t n = std::min(room, frame.size() - taken);
      std::memcpy(into, frame.data() + taken, n);
      taken += n;
      return n;
    });
    const protocol::Frame read = back.Next();
    fuzz::Check(read.What == protocol::Frame::Kind::Message && read.Body == body,
                "a sent frame does not read back", frame);
    const nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
    fuzz::Check(message.is_object() && message.value("jsonrpc", "") == "2.0",
                "a sent message is no JSON-RPC object", body);
    if (message.contains("method")) return;
    fuzz::Check(message.contains("id") && (message.contains("result") != message.contains("error")),
                "a response without an id, or with both or neither of result and error", body);
  };
  const auto missing = [](const std::string& path) {
    return assembler::FileText{false, {}, {}, "cannot open '" + path + "'"};
  };
  const int status = lsp::Serve(in, out, missing);
  fuzz::Check(status == 0 || status == 1, "an exit status other than 0 or 1");
  return 0;
}

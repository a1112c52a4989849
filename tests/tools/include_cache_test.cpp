// The language server reads an include that did not change once, however often the documents
// that include it are assembled again; a file that changed in any way is read at the next
// keystroke.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "lsp/server.h"
#include "platform/file_uri.h"
#include "protocol/framing.h"

namespace zelk::lsp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class IncludeReads : public testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() / ("zelk-includes-" + std::to_string(std::random_device()()));
    fs::create_directories(folder_);
    lib_ = folder_ / "lib.zasm";
    Write(lib_, ".const width = 3\n", 1h);
    const fs::path main = folder_ / "main.zasm";
    uri_ = "file://" + platform::UriPathOfPath(main.string());
    Send("initialize", {{"capabilities", json::object()}}, 1);
    Send("textDocument/didOpen",
         {{"textDocument",
           {{"uri", uri_}, {"languageId", "zasm"}, {"version", 1}, {"text", kMain}}}});
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Written `age` ago, as far as its modification time tells.
  static void Write(const fs::path& file, const std::string& text,
                    fs::file_time_type::duration age) {
    std::ofstream(file, std::ios::binary) << text;
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
  }

  void Send(const std::string& method, json params, int id = 0) {
    json message{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
    if (id != 0) message["id"] = id;
    server_.Receive(protocol::Frame{protocol::Frame::Kind::Message, message.dump(), {}});
  }

  // A keystroke that changes nothing: the document is assembled again.
  void Type() {
    Send("textDocument/didChange", {{"textDocument", {{"uri", uri_}, {"version", ++version_}}},
                                    {"contentChanges", {{{"text", kMain}}}}});
  }

  static constexpr const char* kMain = ".include \"lib.zasm\"\nexit width\n";
  fs::path folder_;
  fs::path lib_;
  std::string uri_;
  int version_ = 1;
  int reads_ = 0;
  json diagnostics_;  // the last published for the document
  Server server_{[this](const std::string& body) {
                   const json message = json::parse(body);
                   if (message.value("method", "") == "textDocument/publishDiagnostics") {
                     diagnostics_ = message["params"]["diagnostics"];
                   }
                 },
                 [this](const std::string& path) {
                   ++reads_;
                   return assembler::ReadIncludedFile(path);
                 }};
};

TEST_F(IncludeReads, AnUnchangedIncludeIsReadOnce) {
  for (int i = 0; i < 5; ++i) Type();
  EXPECT_EQ(reads_, 1);
  EXPECT_EQ(diagnostics_, json::array());
}

// Each change keeps the size: the misspelt constant leaves `width` undefined.
TEST_F(IncludeReads, AChangedIncludeIsReadAgain) {
  const std::string misspelt = ".const widht = 3\n";
  Type();
  ASSERT_EQ(reads_, 1);

  // Written again in place, at another time.
  Write(lib_, misspelt, 2h);
  Type();
  EXPECT_EQ(reads_, 2);
  ASSERT_EQ(diagnostics_.size(), 1u);

  // Another file of the same size and time put in its place: only the identity tells.
  const fs::file_time_type time = fs::last_write_time(lib_);
  const fs::path other = folder_ / "other.zasm";
  Write(other, ".const width = 3\n", 0s);
  fs::last_write_time(other, time);
  fs::rename(other, lib_);
  Type();
  EXPECT_EQ(reads_, 3);
  EXPECT_EQ(diagnostics_, json::array());
  Type();
  EXPECT_EQ(reads_, 3);

  // Gone: the read is tried again and fails.
  fs::remove(lib_);
  Type();
  EXPECT_EQ(reads_, 4);
  ASSERT_FALSE(diagnostics_.empty());
  EXPECT_NE(diagnostics_[0]["message"].get<std::string>().find("cannot open"), std::string::npos);
}

// Modified a moment ago, a file may be modified again within its clock's tick unseen: it is read
// at each keystroke until it has stood for a while.
TEST_F(IncludeReads, AFileJustWrittenIsNotKept) {
  Write(lib_, ".const width = 4\n", 0s);
  Type();
  Type();
  EXPECT_EQ(reads_, 3);
}

}  // namespace
}  // namespace zelk::lsp

// The debug adapter's request handling over any messages: every message it sends is one protocol
// object whose frame reads back whole, numbered in turn from 1; a response names its request and
// says whether it succeeded (with a message when it did not); an event has its name; and the
// session ends with status 0.
//
// Input: the bodies of the client's messages, one a line, each framed as the client would frame
// it (a line that is no JSON is sent as it is), once the session waits for it. A launch or a
// restart runs one of the two programs below whatever it names, its input in the debug console,
// and breakpoints are set in its source: the target opens no other file and runs no terminal.
// POSIX only (the programs live in a temporary folder).
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "debugger/dap_session.h"
#include "debugger/protocol_inbox.h"
#include "fuzz_check.h"
#include "protocol/framing.h"

namespace {

using Json = nlohmann::json;

// Reads a line, counts down, divides by a number read (0 fails), and exits with it: every kind
// of stop, the program's input and its failure. It ends whatever the input.
constexpr std::string_view kSource =
    ".cell n = 10\n"
    ".cell d = 11\n"
    ".string [100], \"Name?\"\n"
    "        println [100]\n"
    "        readstr [20]\n"
    "        mov 3, [n]\n"
    "loop:   sub [n], 1\n"
    "        cmp [n], [12]\n"
    "        jne loop, backward\n"
    "        readint [d]\n"
    "        mov 12, [13]\n"
    "        div [13], [d]\n"
    "        exit [13]\n";

struct Programs {
  std::filesystem::path Folder;
  std::string Source;   // p.zasm: assembled by the launch itself
  std::string Program;  // p.zelk: its bytes, launched with the source beside it
};

Programs* programs = nullptr;

void RemovePrograms() {
  std::error_code ignored;
  if (programs != nullptr) std::filesystem::remove_all(programs->Folder, ignored);
}

// The launch's arguments as the target allows them: one of its programs, the debug console.
void Confine(Json& args, std::uint8_t choice) {
  if (!args.is_object()) return;
  if (args.contains("program")) {
    args["program"] = choice % 2 == 0 ? programs->Source : programs->Program;
    if (choice % 2 == 0) {
      args.erase("source");
    } else {
      args["source"] = programs->Source;
    }
  } else {
    args.erase("source");
  }
  args["console"] = "debugConsole";
}

void CheckSent(const std::string& frame, int& seq) {
  std::size_t taken = 0;
  zelk::protocol::FrameReader back([&](char* into, std::size_t room) {
    const std::size_t n = std::min(room, frame.size() - taken);
    std::memcpy(into, frame.data() + taken, n);
    taken += n;
    return n;
  });
  const zelk::protocol::Frame read = back.Next();
  zelk::fuzz::Check(read.What == zelk::protocol::Frame::Kind::Message && taken == frame.size(),
                    "a sent frame does not read back whole", frame);
  const Json message = Json::parse(read.Body, nullptr, false);
  zelk::fuzz::Check(message.is_object() && message.contains("seq") && message["seq"] == ++seq,
                    "a sent message is no object numbered in turn", read.Body);
  const std::string type = message.value("type", std::string());
  if (type == "event") {
    zelk::fuzz::Check(message.contains("event") && message["event"].is_string(),
                      "an event without its name", read.Body);
    return;
  }
  zelk::fuzz::Check(type == "response", "a sent message is neither a response nor an event",
                    read.Body);
  zelk::fuzz::Check(message.contains("request_seq") && message.contains("command") &&
                        message.contains("success") && message["success"].is_boolean(),
                    "a response without its request, command or success", read.Body);
  if (!message["success"].get<bool>()) {
    zelk::fuzz::Check(message.contains("message") && message["message"].is_string(),
                      "a refusal without its message", read.Body);
  }
}

// The client's side of the stream: each frame once the session has dealt with the last one and
// waits for the next, so that a run goes as far as it goes between two messages and an input
// replays alike. Shared with the inbox's reader, which may outlive the session (a disconnect
// before the end of the input) and then reads the end.
struct Lockstep {
  std::string Frames;
  std::vector<std::size_t> Ends;  // where each frame ends
  std::size_t At = 0;
  std::mutex Lock;
  const zelk::debugger::ProtocolInbox* Inbox = nullptr;
  bool Started = false;

  void Start(const zelk::debugger::ProtocolInbox& inbox) {
    const std::lock_guard<std::mutex> hold(Lock);
    Inbox = &inbox;
    Started = true;
  }
  void Stop() {
    const std::lock_guard<std::mutex> hold(Lock);
    Inbox = nullptr;
  }

  std::size_t Read(char* into, std::size_t room) {
    const auto next = std::upper_bound(Ends.begin(), Ends.end(), At);
    if (next == Ends.end()) return 0;
    // At a frame's start, after the first: until the session waits for it.
    const bool atStart = At == 0 || std::binary_search(Ends.begin(), Ends.end(), At);
    for (;;) {
      {
        const std::lock_guard<std::mutex> hold(Lock);
        if (Started && Inbox == nullptr) return 0;
        if (!atStart || At == 0 || (Inbox != nullptr && Inbox->Idle())) break;
      }
      std::this_thread::yield();
    }
    // Small reads, so that frames cross the reader's refills, never past the frame.
    const std::size_t n = std::min({room, *next - At, std::size_t{13}});
    std::memcpy(into, Frames.data() + At, n);
    At += n;
    return n;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zelk-fuzz-dap-XXXXXX";
  zelk::fuzz::Check(mkdtemp(pattern.data()) != nullptr, "no temporary folder", pattern);
  programs = new Programs{pattern, pattern + "/p.zasm", pattern + "/p.zelk"};
  std::atexit(RemovePrograms);
  std::ofstream(programs->Source, std::ios::binary) << kSource;
  // The program file from the source, by the adapter's own assembler: a launch of the source
  // with stopOnEntry, whose first stop has the bytes on disk in the temporary file it runs.
  const zelk::debugger::SourceView view(programs->Source);
  zelk::fuzz::Check(view.Result().Errors.empty(), "the target's program does not assemble");
  const std::vector<std::uint8_t>& bytes = view.Result().Bytes;
  std::ofstream(programs->Program, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  // The client's frames, owned by the reader: the inbox's thread may read on after the session
  // has ended (a disconnect before the end of the input).
  auto lockstep = std::make_shared<Lockstep>();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::uint8_t choice = 0;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string body(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    Json message = Json::parse(body, nullptr, false);
    if (message.is_object() && message.contains("arguments")) {
      const Json command = message.value("command", Json());
      if (command == "launch") Confine(message["arguments"], choice++);
      // Breakpoints go in the target's source, the one file that has lines.
      if (command == "setBreakpoints" && message["arguments"].is_object() &&
          message["arguments"].contains("source") && message["arguments"]["source"].is_object()) {
        message["arguments"]["source"]["path"] = programs->Source;
      }
      if (command == "restart") {
        Json& args = message["arguments"];
        if (args.is_object() && args.contains("arguments")) Confine(args["arguments"], choice++);
      }
      body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    lockstep->Frames += protocol::Framed(body);
    lockstep->Ends.push_back(lockstep->Frames.size());
  }
  debugger::ProtocolInbox inbox(
      [lockstep](char* into, std::size_t room) { return lockstep->Read(into, room); });
  lockstep->Start(inbox);
  int seq = 0;
  debugger::DapSession session(inbox, [&](const std::string& frame) { CheckSent(frame, seq); });
  const int status = session.Serve();
  lockstep->Stop();
  // The reader's thread holds the other reference: it ends at its next read, which Stop answers
  // with the end. Waited for, so that no input's buffers outlive it (the leak check after an
  // input took a thread on its way out for a leak).
  while (lockstep.use_count() > 1) std::this_thread::yield();
  fuzz::Check(status == 0, "a session's status other than 0");
  return 0;
}

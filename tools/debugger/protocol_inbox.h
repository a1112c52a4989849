// The messages of the protocol stream, read on a thread of their own so that the client is heard
// while the program runs: the machine's loop only looks at an atomic between its cycles.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/input_pipe.h"
#include "protocol/framing.h"

namespace zelk::debugger {

class ProtocolInbox {
 public:
  struct Item {
    enum class Kind {
      Message,
      Malformed,
      End,
      Input,  // bytes from the program's terminal; none when it has closed
    };
    Kind Kind = Kind::End;
    nlohmann::json Message;  // a JSON value, not yet known to be a request
    std::string Problem;     // Malformed: what was wrong
    std::string Bytes;       // Input
  };

  // Starts reading at once. The reader may block in a read for good, so it is never joined: it
  // shares its queue with the inbox and ends with the process.
  explicit ProtocolInbox(protocol::FrameReader::Source read);

  // Reads the program's terminal through the pipe as well, on a thread of its own.
  void ReadInput(std::shared_ptr<platform::InputPipe> pipe);

  // The next item, waiting for one; End for good once the data has ended.
  Item Take();
  // Whether an item is there to take: cheap enough to ask before every fetch.
  bool Waiting() const { return queue_->Count.load(std::memory_order_acquire) > 0; }
  // Whether the session waits in Take with nothing to take: what a client that sends one
  // message at a time, each once the last has been dealt with, waits for (the fuzz target).
  bool Idle() const;

 private:
  struct Queue {
    std::mutex Lock;
    std::condition_variable Arrived;
    std::deque<Item> Items;
    std::atomic<int> Count{0};
    int Takers = 0;  // waiting in Take
  };
  static void Read(std::shared_ptr<Queue> queue, protocol::FrameReader reader);
  static void Post(Queue& queue, Item item);

  std::shared_ptr<Queue> queue_;
};

}  // namespace zelk::debugger

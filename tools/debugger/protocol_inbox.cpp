// The reader of the protocol stream and the queue between it and the session.
#include "debugger/protocol_inbox.h"

#include <thread>
#include <utility>

namespace zelk::debugger {

// The thread holds its own reference to the queue, so the queue stays alive for it even after the
// inbox is gone.
ProtocolInbox::ProtocolInbox(protocol::FrameReader::Source read)
    : queue_(std::make_shared<Queue>()) {
  std::thread(Read, queue_, protocol::FrameReader(std::move(read))).detach();
}

// Posts one item for each frame, and a malformed one does not stop the reading.
void ProtocolInbox::Read(std::shared_ptr<Queue> queue, protocol::FrameReader reader) {
  for (bool more = true; more;) {
    protocol::Frame frame = reader.Next();
    Item item;
    switch (frame.What) {
      case protocol::Frame::Kind::Message: {
        bool tooDeep = false;
        item.Message = protocol::ParseMessage(frame.Body, tooDeep);
        if (item.Message.is_discarded()) {
          item.Kind = Item::Kind::Malformed;
          item.Problem = "the message is not JSON";
        } else if (tooDeep) {
          item.Kind = Item::Kind::Malformed;
          item.Problem = "the message nests deeper than " +
                         std::to_string(protocol::kDeepestMessage) + " levels";
        } else {
          item.Kind = Item::Kind::Message;
        }
        break;
      }
      case protocol::Frame::Kind::Malformed:
        item.Kind = Item::Kind::Malformed;
        item.Problem = std::move(frame.Problem);
        break;
      case protocol::Frame::Kind::End:
        // The item keeps its default kind, End, and is still posted below before the loop stops.
        more = false;
        break;
    }
    Post(*queue, std::move(item));
  }
}

void ProtocolInbox::Post(Queue& queue, Item item) {
  {
    // Both reading threads post here, so the test for the end and the push have to happen under
    // one lock.
    const std::lock_guard<std::mutex> hold(queue.Lock);
    // The end stays last: a terminal's bytes after it are not read.
    if (!queue.Items.empty() && queue.Items.back().Kind == Item::Kind::End) return;
    queue.Items.push_back(std::move(item));
    // Waiting reads this count without the lock, so it has to change together with the items.
    queue.Count.fetch_add(1, std::memory_order_release);
  }
  queue.Arrived.notify_one();
}

void ProtocolInbox::ReadInput(std::shared_ptr<platform::InputPipe> pipe) {
  std::thread(
      [](std::shared_ptr<Queue> queue, std::shared_ptr<platform::InputPipe> from) {
        std::string buffer(4096, '\0');
        for (;;) {
          const platform::Result<std::size_t> got =
              from->Read(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size());
          Item item;
          item.Kind = Item::Kind::Input;
          // A failed read leaves the bytes empty, just as a closed terminal does. That empty item
          // is posted before the thread ends, so the session hears of it either way.
          if (got.Code == platform::IOCode::None) item.Bytes.assign(buffer, 0, got.Value);
          Post(*queue, std::move(item));
          if (got.Code != platform::IOCode::None || got.Value == 0) return;
        }
      },
      queue_, std::move(pipe))
      .detach();
}

bool ProtocolInbox::Idle() const {
  const std::lock_guard<std::mutex> hold(queue_->Lock);
  return queue_->Takers > 0 && queue_->Items.empty();
}

ProtocolInbox::Item ProtocolInbox::Take() {
  std::unique_lock<std::mutex> hold(queue_->Lock);
  // The wait gives up the lock while it sleeps, which lets Idle see this count.
  ++queue_->Takers;
  queue_->Arrived.wait(hold, [&] { return !queue_->Items.empty(); });
  --queue_->Takers;
  Item item = std::move(queue_->Items.front());
  // The end stays for every later call.
  if (item.Kind != Item::Kind::End) {
    queue_->Items.pop_front();
    queue_->Count.fetch_sub(1, std::memory_order_release);
  }
  return item;
}

}  // namespace zelk::debugger

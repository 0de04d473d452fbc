#pragma once
// The one ordered queue from every thread to the main thread. Any thread posts; the main thread
// drains. The waker is called once each time the queue turns non-empty, so one main-loop callback
// drains everything in posting order (mixing wake-up mechanisms would reorder messages).
//
// Flow control: the bytes of queued event and channel payloads are counted, so a producer that
// can wait (a socket reader) stops while the main thread is behind instead of growing the queue
// without bound; the next drain calls it back.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace velmora::shell {

// The answer to one request of the page.
struct Reply {
  std::uint64_t token;
  bool ok;
  nlohmann::ordered_json value;  // the result, or the error text as a string
};
struct EventMessage {
  std::string event;
  nlohmann::ordered_json payload;
};
struct ChannelMessage {
  std::uint64_t channel;
  nlohmann::ordered_json message;
};
using Outgoing = std::variant<Reply, EventMessage, ChannelMessage>;

class Outbox {
 public:
  // Any thread. Never blocks beyond the queue's lock.
  void post(Outgoing item);
  // Main thread: installs the wake-up (thread-safe itself). Wakes at once when items wait.
  void set_waker(std::function<void()> waker);
  // Main thread: everything posted so far, oldest first. Calls back, on this thread, every
  // producer that has_room() turned away, before returning.
  std::deque<Outgoing> drain();

  // Any thread. True when the queued event and channel payloads take fewer than `limit` bytes.
  // Otherwise false, and `room` is called once by the next drain (which empties the queue); it
  // should only hand work to its producer's own thread.
  bool has_room(std::size_t limit, std::function<void()> room);
  // Any thread: roughly the bytes of event and channel payloads posted and not yet drained.
  std::size_t backlog() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Outgoing> items_;
  std::size_t backlog_ = 0;
  std::vector<std::function<void()>> waiting_;  // producers to call back at the next drain
  std::function<void()> waker_;
  bool woken_ = false;  // a drain is scheduled and has not started yet
};

}  // namespace velmora::shell

#pragma once
// The one ordered queue from every thread to the main thread. Any thread posts; the main thread
// drains. The waker is called once each time the queue turns non-empty, so one main-loop callback
// drains everything in posting order (mixing wake-up mechanisms would reorder messages).

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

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
  // Main thread: everything posted so far, oldest first.
  std::deque<Outgoing> drain();

 private:
  std::mutex mutex_;
  std::deque<Outgoing> items_;
  std::function<void()> waker_;
  bool woken_ = false;  // a drain is scheduled and has not started yet
};

}  // namespace velmora::shell

#pragma once
// The one ordered queue from every thread to the main thread. Any thread posts; the main thread
// drains. The waker is called once each time the queue turns non-empty, so one main-loop callback
// drains everything in posting order (mixing wake-up mechanisms would reorder messages).
//
// Credit: the bytes of event and channel payloads count from their post until the page has
// handled them, not only until the main thread takes them: the web process is a queue too, and an
// unmetered one. A producer that can wait (a socket or port reader) asks has_room() and stops
// while the page is behind; it is called back on the main thread once enough has been handled.
// Answers to requests weigh nothing, so a request made during a flood is still answered.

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

// Roughly the memory an item holds until the page has handled it; 0 for answers.
std::size_t weight(const Outgoing& item);

class Outbox {
 public:
  // Any thread. Never blocks beyond the queue's lock. After close() the item is dropped.
  void post(Outgoing item);
  // Main thread: installs the wake-up (thread-safe itself). Wakes at once when items wait.
  void set_waker(std::function<void()> waker);
  // Main thread: everything posted so far, oldest first. Their bytes stay counted until they are
  // acknowledged (below).
  std::deque<Outgoing> drain();

  // Main thread: `bytes` of drained items need no more room: handled by the page, or dropped
  // because nobody listens. Calls back, before returning, every producer that has_room() turned
  // away and for whose limit there is room again.
  void acknowledge(std::size_t bytes);
  // Main thread: one delivery of `bytes` handed to the page, and the page's word that the oldest
  // delivery not yet confirmed has been handled (deliveries complete in the order they were
  // made; were one to overtake another, the count is right again once both have completed).
  void delivering(std::size_t bytes);
  void delivered();

  // Any thread. True when fewer than `limit` bytes are posted and not yet acknowledged.
  // Otherwise false, and `room` is called once, on the main thread, when that is true again or
  // the outbox is closed; it should only hand work to its producer's own thread.
  bool has_room(std::size_t limit, std::function<void()> room);
  // Any thread: the bytes posted and not yet acknowledged.
  std::size_t in_flight() const;

  // Main thread: the page is gone. Everything waiting or in flight is given up and every waiting
  // producer is called back, so none waits for ever; later posts are dropped.
  void close();

 private:
  struct Waiting {
    std::size_t limit;
    std::function<void()> room;
  };
  // Takes out the producers that have room again; called under the lock.
  std::vector<std::function<void()>> take_ready();

  mutable std::mutex mutex_;
  std::deque<Outgoing> items_;
  std::size_t in_flight_ = 0;
  std::deque<std::size_t> deliveries_;  // bytes of each delivery the page has not confirmed
  std::vector<Waiting> waiting_;
  std::function<void()> waker_;
  bool woken_ = false;  // a drain is scheduled and has not started yet
  bool closed_ = false;
};

}  // namespace velmora::shell

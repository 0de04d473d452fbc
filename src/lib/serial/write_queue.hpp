#pragma once
// An unbounded first-in-first-out queue of byte strings between the command thread (sending end)
// and a reader thread (receiving end). Releasing the sending end closes the queue; once the
// receiving end is gone, sends are refused. Both ends are movable, not copyable, and each is used
// by one thread at a time; the two ends may live on different threads. Nothing here blocks.

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "serial/port.hpp"

namespace velmora::serial {

namespace detail {
struct QueueState {
  std::mutex mutex;
  std::deque<std::string> items;
  bool sender_alive = true;
  bool receiver_alive = true;
  std::shared_ptr<Wakeup> wakeup;  // told of every new item and of the closing; may be null
};
}  // namespace detail

class WriteSender {
 public:
  explicit WriteSender(std::shared_ptr<detail::QueueState> state) : state_(std::move(state)) {}
  WriteSender(WriteSender&&) noexcept = default;
  WriteSender& operator=(WriteSender&& other) noexcept;
  ~WriteSender();  // closes the queue

  // Queues one item; false (and nothing queued) when the receiving end is gone.
  bool send(std::string item);

 private:
  void close() noexcept;
  std::shared_ptr<detail::QueueState> state_;
};

class WriteReceiver {
 public:
  explicit WriteReceiver(std::shared_ptr<detail::QueueState> state) : state_(std::move(state)) {}
  WriteReceiver(WriteReceiver&&) noexcept = default;
  WriteReceiver& operator=(WriteReceiver&&) = delete;
  ~WriteReceiver();  // later sends are refused; queued items are dropped

  enum class Outcome { item, empty, closed };
  // Looks at the queue without waiting. `closed` once the sending end is released, even with items
  // left (they are dropped: the port is stopping); `item` moves the oldest item into `out`.
  Outcome try_receive(std::string& out);

 private:
  std::shared_ptr<detail::QueueState> state_;
};

struct WriteQueue {
  WriteSender sender;
  WriteReceiver receiver;
};

// A new queue whose sends and closing call `wakeup->wake()` (when not null).
WriteQueue make_write_queue(std::shared_ptr<Wakeup> wakeup);

}  // namespace velmora::serial

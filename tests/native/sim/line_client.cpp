/*
 * Gives tests a line-based client for the device over a serial link or a WebSocket. Each transport
 * runs a thread that hands incoming lines to deliver, which updates the latest info and status
 * records and queues the line; test threads block on one condition variable until a line, a status
 * or the closing they want is there. Requests carry a number, and answers are matched by it.
 * mutex_ guards the queue, the records, the closed flag and the request counter.
 */
#include "line_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <stdexcept>

#include "serial/posix_port.hpp"

namespace velmora::sim::testing {

// `#I` and `#S` replace their record, while `#E` overwrites only the top-level fields it names and
// is ignored for the record until a first `#S` has come. Every line is queued as well, whatever
// its kind.
void LineClient::deliver(std::string line) {
  {
    std::lock_guard lock(mutex_);
    // Without a space, find gives npos: kw becomes the whole line, and space + 1 wraps to 0, so a
    // bare `#S` is parsed whole, fails as JSON and leaves the record alone.
    const auto space = line.find(' ');
    const auto kw = line.substr(0, space);
    if (kw == "#I" || kw == "#S" || kw == "#E") {
      // Malformed JSON is the page's console text; keep the old record.
      auto j = nlohmann::json::parse(line.substr(space + 1), nullptr, false);
      if (!j.is_discarded() && j.is_object()) {
        if (kw == "#I") info_ = j;
        if (kw == "#S") status_ = j;
        if (kw == "#E" && status_.is_object()) {
          for (const auto& [k, v] : j.items()) status_[k] = v;
        }
      }
    }
    lines_.push_back(std::move(line));
  }
  cv_.notify_all();
}

void LineClient::deliver_closed() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

// Lines that don't match are thrown away, so waits must follow the order in which lines arrive.
// pred runs with mutex_ held and must not call back into a method that locks it.
std::optional<std::string> LineClient::wait_line(
    const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // One fixed deadline: neither unmatched lines nor spurious wake-ups extend the wait.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    while (!lines_.empty()) {
      auto line = std::move(lines_.front());
      lines_.pop_front();
      if (pred(line)) return line;
    }
    // Giving up needs an empty queue, so a line that arrives just at the deadline is still looked
    // at.
    if (closed_ || cv_.wait_until(lock, until) == std::cv_status::timeout) {
      if (lines_.empty()) return std::nullopt;
    }
  }
}

std::optional<std::string> LineClient::wait_prefix(const std::string& prefix,
                                                   std::chrono::milliseconds limit) {
  return wait_line([&](const std::string& l) { return l.starts_with(prefix); }, limit);
}

// The number is drawn under the lock so that concurrent callers get different ones, and sending
// happens after its release. Number 7 gives `#SET 7 vol=7.5`, or `#LEARN 7` without arguments.
unsigned LineClient::send_request(const std::string& keyword, const std::string& args) {
  unsigned id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
  }
  send("#" + keyword + " " + std::to_string(id) + (args.empty() ? "" : " " + args));
  return id;
}

// The blank at the end of the prefix keeps number 7 from matching `#A 71 ok`; the second test
// accepts a bare `#A 7`, which returns an empty string. A closed link also reads as `timeout`.
// With two requests open, waiting for the later answer first discards the earlier one.
std::string LineClient::wait_answer(unsigned id, std::chrono::milliseconds limit) {
  const auto prefix = "#A " + std::to_string(id) + " ";
  const auto line = wait_line(
      [&](const std::string& l) {
        return l.starts_with(prefix) || l == prefix.substr(0, prefix.size() - 1);
      },
      limit);
  if (!line) return "timeout";
  return line->size() > prefix.size() ? line->substr(prefix.size()) : "";
}

std::string LineClient::request(const std::string& keyword, const std::string& args,
                                std::chrono::milliseconds limit) {
  return wait_answer(send_request(keyword, args), limit);
}

// Looks at the current record first and returns at once if it already fits; queued lines are not
// consumed. pred runs under mutex_.
bool LineClient::wait_status(const std::function<bool(const nlohmann::json&)>& pred,
                             std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return status_.is_object() && pred(status_); });
}

bool LineClient::wait_field(const std::string& key, const nlohmann::json& value,
                            std::chrono::milliseconds limit) {
  // contains must come first, since s is const and can't be indexed with an absent key.
  return wait_status([&](const nlohmann::json& s) { return s.contains(key) && s[key] == value; },
                     limit);
}

// Returns a copy taken under the lock, as the reader thread may change the record at any moment.
nlohmann::json LineClient::status() {
  std::lock_guard lock(mutex_);
  return status_;
}

nlohmann::json LineClient::info() {
  std::lock_guard lock(mutex_);
  return info_;
}

bool LineClient::wait_closed(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return closed_; });
}

bool LineClient::closed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

// USB -----------------------------------------------------------------------------------------

struct UsbClient::State {
  // Guards out and stop, which the test thread and the reader thread share.
  std::mutex mutex;
  std::deque<std::string> out;
  bool stop = false;
  std::shared_ptr<serial::Wakeup> wake;
};

UsbClient::UsbClient(const std::string& link) : state_(std::make_shared<State>()) {
  std::shared_ptr<serial::PosixPort> port =
      serial::PosixPort::open(link, 460800, std::chrono::milliseconds(50));
  // Set before the thread starts and not changed afterwards, so send and close read it without the
  // lock.
  state_->wake = port->wakeup();
  thread_ = std::thread([this, port, st = state_] {
    std::string partial;
    while (true) {
      std::deque<std::string> out;
      {
        std::lock_guard lock(st->mutex);
        // Stop is checked before the queue is taken, so lines still queued when close is called
        // may go unsent.
        if (st->stop) break;
        // Swapping the queue out lets the port be written without holding the lock, so send
        // doesn't wait for the device.
        out.swap(st->out);
      }
      try {
        for (const auto& line : out) port->write_all(std::string_view(line));
        partial += port->read_available();
      } catch (const std::exception&) {
        break;  // hang-up: the device dropped the link
      }
      // Reads end at arbitrary points. From `#A 1 ok\r\n#S` this delivers `#A 1 ok` and keeps `#S`
      // until its newline comes.
      for (auto nl = partial.find('\n'); nl != std::string::npos; nl = partial.find('\n')) {
        auto line = partial.substr(0, nl);
        partial.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        deliver(std::move(line));
      }
    }
    deliver_closed();
  });
}

UsbClient::~UsbClient() { close(); }

// Stop is set before the wake so that the woken loop sees it. A second call is harmless to the
// join, because the thread is no longer joinable. The thread uses this object, so the destructor
// has to come through here too.
void UsbClient::close() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  if (state_->wake) state_->wake->wake();
  if (thread_.joinable()) thread_.join();
}

void UsbClient::send(const std::string& line) {
  {
    std::lock_guard lock(state_->mutex);
    state_->out.push_back(line + "\n");
  }
  if (state_->wake) state_->wake->wake();
}

// WebSocket -----------------------------------------------------------------------------------

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Once the thread runs, ws, buffer and out are touched only by handlers on it, which is why there
// is no mutex. io is declared first because ws is built on it and must be destroyed before it.
struct WsClient::State {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;
  std::deque<std::string> out;
};

// Connecting and the handshake block and throw on failure, before a thread exists that would need
// joining.
WsClient::WsClient(int port) : state_(std::make_shared<State>()) {
  auto& ws = state_->ws;
  ws.next_layer().connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  ws.handshake("127.0.0.1", "/");
  ws.text(true);
  auto read = std::make_shared<std::function<void()>>();
  *read = [this, st = state_.get(), read] {
    st->ws.async_read(st->buffer, [this, st, read](beast::error_code ec, std::size_t) {
      if (ec) {
        deliver_closed();
        return;
      }
      deliver(beast::buffers_to_string(st->buffer.data()));
      // async_read appends to the buffer, so without this the next message would start with the
      // previous one.
      st->buffer.consume(st->buffer.size());
      (*read)();
    });
  };
  (*read)();
  thread_ = std::thread([st = state_, read]() mutable {
    // Returns once the read has failed and no write is pending, since then the context has no work
    // left.
    st->io.run();
    *read = nullptr;  // breaks the handler's self-reference
  });
}

WsClient::~WsClient() {
  // The stream may not be used from two threads, so the socket is closed on the io thread. That
  // fails the pending read, which reports the closing and lets run return for the join.
  asio::post(state_->io, [st = state_.get()] {
    beast::error_code ec;
    st->ws.next_layer().close(ec);
  });
  if (thread_.joinable()) thread_.join();
}

void WsClient::send(const std::string& line) {
  asio::post(state_->io, [st = state_.get(), line] {
    st->out.push_back(line);
    // Beast allows one write at a time; with an earlier line still in front, its completion
    // handler will send this one.
    if (st->out.size() > 1) return;
    auto write = std::make_shared<std::function<void()>>();
    *write = [st, write] {
      // The buffer only refers to the string, so the line stays in the queue until the write is
      // done; push_back on a deque doesn't move it.
      st->ws.async_write(asio::buffer(st->out.front()),
                         [st, write](beast::error_code ec, std::size_t) {
                           st->out.pop_front();
                           if (ec) st->out.clear();
                           if (!st->out.empty()) {
                             (*write)();
                           } else {
                             *write = nullptr;
                           }
                         });
    };
    (*write)();
  });
}

}  // namespace velmora::sim::testing

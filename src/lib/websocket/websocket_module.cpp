#include "websocket/websocket_module.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "shell/args.hpp"
#include "websocket/ws_url.hpp"

namespace velmora::websocket {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::ordered_json;

namespace {

// A connection that does not open in this time is given up (the page gives up far earlier).
constexpr auto kOpenTimeout = std::chrono::seconds(30);
// Once open, a peer that sends nothing for this long, not even the answer to the ping sent at
// half of it, is taken for gone: a device that lost power or left WiFi range says nothing.
constexpr auto kIdleTimeout = std::chrono::seconds(5);
// A closing handshake the peer has not finished in this time is cut short.
constexpr auto kCloseTimeout = std::chrono::seconds(3);
// No device line comes near this; a larger message ends the connection (close code 1009).
constexpr std::size_t kMessageMax = 64 * 1024;
constexpr const char* kTooBig = "message too big (over 64 KiB)";
// While reading is paused for the page, a ping goes out this often: its write fails once the
// peer has reset the connection, or once the system has given up on the unanswered ones.
constexpr auto kPausedPingInterval = std::chrono::seconds(1);

// The stream's time-outs once open. Idle watching is off while reading is paused for the page
// (unread pongs would otherwise look like a dead peer); the paused pings and the socket's own
// time-out on unacknowledged data watch the peer then.
// The socket's receive buffer: a few of the largest messages.
constexpr int kReceiveBuffer = 256 * 1024;

ws::stream_base::timeout open_timeouts(bool watch_idle) {
  ws::stream_base::timeout t{};
  t.handshake_timeout = kCloseTimeout;  // Beast times the closing handshake with this
  t.idle_timeout =
      watch_idle ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(kIdleTimeout)
                 : ws::stream_base::none();
  t.keep_alive_pings = watch_idle;
  return t;
}

json close_data(std::uint16_t code, std::string reason) {
  return {{"code", code}, {"reason", std::move(reason)}};
}

std::string step_failed(std::string_view step, const beast::error_code& ec) {
  return std::string(step) + ": " + ec.message();
}

// Close codes a client may send (RFC 6455, 7.4).
bool sendable_close_code(std::uint64_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) ||
         (code >= 3000 && code <= 4999);
}

struct SendText {
  std::string text;
};
struct SendClose {
  ws::close_reason reason;
};
struct Outgoing {
  std::variant<SendText, SendClose> what;
  shell::Responder done;
};

}  // namespace

class Connection;

// Carries the outbox's "room again" call to the I/O thread. The outbox may call after the module
// has gone, so the module's destructor disconnects it first.
struct Doorbell {
  std::mutex mutex;
  asio::io_context* ioc = nullptr;
};

struct WebSocketModule::Impl {
  explicit Impl(shell::Emitter& e) : emitter(e) { doorbell->ioc = &ioc; }

  shell::Emitter& emitter;
  asio::io_context ioc;
  std::shared_ptr<Doorbell> doorbell = std::make_shared<Doorbell>();
  asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;  // I/O thread only
  std::uint64_t next_id = 1;                                         // I/O thread only
  std::thread thread;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(WebSocketModule::Impl& owner, std::uint64_t channel)
      : owner_(owner),
        channel_(channel),
        resolver_(owner.ioc),
        ws_(owner.ioc),
        close_timer_(owner.ioc),
        ping_timer_(owner.ioc) {}

  void open(WsUrl url, shell::Responder done) {
    url_ = std::move(url);
    opening_.emplace(std::move(done));
    beast::get_lowest_layer(ws_).expires_after(kOpenTimeout);
    resolver_.async_resolve(
        url_.host, url_.port,
        [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type results) {
          self->on_resolve(ec, std::move(results));
        });
  }

  void enqueue(Outgoing item) {
    if (ended_) return item.done.reject("connection closed");
    if (close_queued_) return item.done.reject("connection is closing");
    if (std::holds_alternative<SendClose>(item.what)) {
      close_queued_ = true;
      // The page is answered at once: the peer may never drain what is queued before the close
      // nor answer it. The handshake goes on here, bounded; its end is the channel's Close.
      item.done.resolve(nullptr);
      close_timer_.expires_after(kCloseTimeout);
      close_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->end_with(close_data(1006, "no answer to the close from the device"));
      });
    }
    queue_.push_back(std::move(item));
    if (queue_.size() == 1) write_next();
  }

  // From the outbox's call-back, on the I/O thread: the page has caught up.
  void resume() {
    if (!paused_ || ended_) return;
    paused_ = false;
    ping_timer_.cancel();
    // Our close has taken the reading over meanwhile; a second reader would disturb it.
    if (close_queued_) return;
    ws_.set_option(open_timeouts(true));
    read();
  }

 private:
  void fail_open(std::string_view step, const beast::error_code& ec) {
    if (opening_) take_opening().reject(step_failed(step, ec));
  }

  shell::Responder take_opening() {
    shell::Responder done = std::move(*opening_);
    opening_.reset();
    return done;
  }

  void on_resolve(beast::error_code ec, tcp::resolver::results_type results) {
    if (ec) return fail_open("resolve", ec);
    beast::get_lowest_layer(ws_).async_connect(
        results, [self = shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
          self->on_connect(ec);
        });
  }

  void on_connect(beast::error_code ec) {
    if (ec) return fail_open("connect", ec);
    beast::get_lowest_layer(ws_).expires_never();
    // While the page is behind, what the device has sent waits in this socket's buffer, and an
    // answer waits behind all of it: a small buffer keeps answers prompt and memory bounded
    // (the kernel would otherwise grow it to several MiB). Failing to set it only costs that.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(
        boost::asio::socket_base::receive_buffer_size(kReceiveBuffer), ignored);
    ws_.set_option(ws::stream_base::timeout::suggested(beast::role_type::client));
    ws_.read_message_max(kMessageMax);
    ws_.set_option(ws::stream_base::decorator(
        [](ws::request_type& req) { req.set(beast::http::field::user_agent, "Velmora"); }));
    ws_.async_handshake(url_.host_header, url_.target,
                        [self = shared_from_this()](beast::error_code ec) { self->on_open(ec); });
  }

  void on_open(beast::error_code ec) {
    if (ec) return fail_open("handshake", ec);
    ws_.set_option(open_timeouts(true));
    // Data of ours that the peer has not acknowledged within the idle time-out fails the socket:
    // a device that lost power is found out by the next write even while we are not reading.
    const unsigned int user_timeout_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(kIdleTimeout).count();
    ::setsockopt(beast::get_lowest_layer(ws_).socket().native_handle(), IPPROTO_TCP,
                 TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
    id_ = owner_.next_id++;
    owner_.connections.emplace(id_, shared_from_this());
    take_opening().resolve(id_);
    read();
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    // Our close took the reading over; its own completion ends the connection.
    if (ec == asio::error::operation_aborted && close_queued_ && !ended_) return;
    if (ec) return end(ec);
    // Binary messages mean nothing to the page: dropped here.
    if (ws_.got_text())
      owner_.emitter.send(channel_,
                          {{"type", "Text"}, {"data", beast::buffers_to_string(buffer_.data())}});
    buffer_.consume(buffer_.size());
    read_when_room();
  }

  // A peer that floods must not grow the outbox without bound: reading waits until the main
  // thread has taken the backlog, then the outbox rings.
  void read_when_room() {
    auto ring = [bell = std::weak_ptr<Doorbell>(owner_.doorbell), self = weak_from_this()] {
      const auto doorbell = bell.lock();
      if (!doorbell) return;
      std::lock_guard lock(doorbell->mutex);
      if (doorbell->ioc)
        asio::post(*doorbell->ioc, [self] {
          if (const auto connection = self.lock()) connection->resume();
        });
    };
    if (owner_.emitter.has_room(shell::kDeliveryWindow, std::move(ring))) return read();
    paused_ = true;
    ws_.set_option(open_timeouts(false));
    ping_while_paused();
  }

  // The keep-alive while reading waits: a write is the only way to learn that the peer has gone
  // without reading what it sent (a reset, or the socket's time-out on unacknowledged data).
  void ping_while_paused() {
    ping_timer_.expires_after(kPausedPingInterval);
    ping_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || !self->paused_ || self->ended_ || self->close_queued_) return;
      if (!self->ping_pending_) {
        self->ping_pending_ = true;
        self->ws_.async_ping({}, [self](beast::error_code ec) {
          self->ping_pending_ = false;
          if (ec && !self->ended_ && !self->close_queued_) self->end(ec);
        });
      }
      self->ping_while_paused();
    });
  }

  // What the page is told of the end: the peer's own close, or what we saw happen.
  json describe(const beast::error_code& ec) const {
    if (ec == ws::error::closed)
      return close_data(static_cast<std::uint16_t>(ws_.reason().code),
                        std::string(ws_.reason().reason.c_str()));
    // The stream's idle watch, or the socket's own time-out on data the peer never acknowledged.
    if (ec == beast::error::timeout || ec == asio::error::timed_out)
      return close_data(1006, close_queued_ ? "no answer to the close from the device"
                                            : "no answer from the device");
    if (ec == ws::error::message_too_big) return close_data(1009, kTooBig);
    return close_data(1006, step_failed("connection lost", ec));
  }

  void end(const beast::error_code& ec) { end_with(describe(ec)); }

  // The connection is over: tell the page once, answer what still waits, release everything.
  void end_with(json data) {
    if (ended_) return;
    ended_ = true;
    close_timer_.cancel();
    ping_timer_.cancel();
    owner_.emitter.send(channel_, {{"type", "Close"}, {"data", std::move(data)}});
    for (auto& item : queue_) item.done.reject("connection closed");  // a close was answered
    queue_.clear();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    owner_.connections.erase(id_);
  }

  void write_next() {
    auto& item = queue_.front();
    auto self = shared_from_this();
    if (auto* text = std::get_if<SendText>(&item.what)) {
      ws_.text(true);
      ws_.async_write(asio::buffer(text->text),
                      [self](beast::error_code ec, std::size_t) { self->on_written(ec, "send"); });
    } else {
      // Beast reads on until the peer's answer: the end of the closing handshake.
      ws_.async_close(std::get<SendClose>(item.what).reason, [self](beast::error_code ec) {
        self->end(ec ? ec : beast::error_code(ws::error::closed));
      });
    }
  }

  void on_written(beast::error_code ec, std::string_view step) {
    if (queue_.empty()) return;  // ended meanwhile; the queue was answered there
    auto item = std::move(queue_.front());
    queue_.pop_front();
    if (ec) {
      item.done.reject(step_failed(step, ec));
      return end(ec);
    }
    item.done.resolve(nullptr);
    if (!queue_.empty()) write_next();
  }

  WebSocketModule::Impl& owner_;
  std::uint64_t channel_;
  std::uint64_t id_ = 0;
  WsUrl url_;
  tcp::resolver resolver_;
  ws::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::optional<shell::Responder> opening_;
  std::deque<Outgoing> queue_;
  asio::steady_timer close_timer_;  // bounds the closing handshake that we began
  asio::steady_timer ping_timer_;   // the keep-alive while reading is paused
  bool ping_pending_ = false;
  bool close_queued_ = false;
  bool paused_ = false;  // reading waits for room in the outbox
  bool ended_ = false;
};

WebSocketModule::WebSocketModule(shell::Emitter& emitter) : impl_(std::make_unique<Impl>(emitter)) {
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

WebSocketModule::~WebSocketModule() {
  {
    std::lock_guard lock(impl_->doorbell->mutex);
    impl_->doorbell->ioc = nullptr;
  }
  impl_->work.reset();
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->connections.clear();
}

void WebSocketModule::invoke(std::string_view command, const json& args, shell::Responder& done) {
  const shell::Args checked(command, args);
  if (command == "ws_connect") {
    const auto url_text = checked.string("url");
    const auto channel = checked.u64("channel");
    WsUrl url;
    try {
      url = parse_ws_url(url_text);
    } catch (const std::invalid_argument& e) {
      return done.reject(e.what());
    }
    auto connection = std::make_shared<Connection>(*impl_, channel);
    asio::post(impl_->ioc, [connection, url = std::move(url), done = std::move(done)]() mutable {
      connection->open(std::move(url), std::move(done));
    });
    return;
  }
  // ws_send
  const auto id = checked.u64("id");
  const auto& message = checked.object("message");
  const auto bad_message = [&](const std::string& why) {
    throw shell::CommandError("invalid args `message` for command `ws_send`: " + why);
  };
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) bad_message("missing message `type`");
  std::variant<SendText, SendClose> what;
  const auto data = message.find("data");
  if (*type == "Text") {
    if (data == message.end() || !data->is_string())
      bad_message("a Text message needs string `data`");
    what = SendText{data->get<std::string>()};
  } else if (*type == "Close") {
    ws::close_reason reason(ws::close_code::normal);
    if (data != message.end() && !data->is_null()) {
      const auto code = data->find("code");
      const auto why = data->find("reason");
      if (!data->is_object() || code == data->end() || !code->is_number_integer() ||
          code->get<std::int64_t>() < 0 || !sendable_close_code(code->get<std::uint64_t>()))
        bad_message("a Close message needs `data.code`, a close code a client may send");
      if (why != data->end() && !why->is_null() && !why->is_string())
        bad_message("`data.reason` must be a string");
      const std::string text = why == data->end() || why->is_null() ? "" : why->get<std::string>();
      if (text.size() > 123) bad_message("`data.reason` is longer than 123 bytes");
      reason = ws::close_reason(static_cast<ws::close_code>(code->get<std::uint64_t>()), text);
    }
    what = SendClose{reason};
  } else {
    bad_message("unsupported message type " + type->dump());
  }
  Outgoing item{std::move(what), std::move(done)};
  asio::post(impl_->ioc, [impl = impl_.get(), id, item = std::move(item)]() mutable {
    auto it = impl->connections.find(id);
    if (it == impl->connections.end())
      return item.done.reject("no open WebSocket connection with id " + std::to_string(id));
    it->second->enqueue(std::move(item));
  });
}

}  // namespace velmora::websocket

#include "websocket/websocket_module.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <map>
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

struct WebSocketModule::Impl {
  explicit Impl(shell::Emitter& e) : emitter(e) {}

  shell::Emitter& emitter;
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;  // I/O thread only
  std::uint64_t next_id = 1;                                         // I/O thread only
  std::thread thread;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(WebSocketModule::Impl& owner, std::uint64_t channel)
      : owner_(owner), channel_(channel), resolver_(owner.ioc), ws_(owner.ioc) {}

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
    close_queued_ = std::holds_alternative<SendClose>(item.what);
    queue_.push_back(std::move(item));
    if (queue_.size() == 1) write_next();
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
    ws_.set_option(ws::stream_base::timeout::suggested(beast::role_type::client));
    ws_.set_option(ws::stream_base::decorator(
        [](ws::request_type& req) { req.set(beast::http::field::user_agent, "Velmora"); }));
    ws_.async_handshake(url_.host_header, url_.target,
                        [self = shared_from_this()](beast::error_code ec) { self->on_open(ec); });
  }

  void on_open(beast::error_code ec) {
    if (ec) return fail_open("handshake", ec);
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
    if (ec) return end(ec);
    if (ws_.got_text()) {
      owner_.emitter.send(channel_,
                          {{"type", "Text"}, {"data", beast::buffers_to_string(buffer_.data())}});
    } else {
      const auto bytes = beast::buffers_to_string(buffer_.data());
      owner_.emitter.send(
          channel_,
          {{"type", "Binary"}, {"data", std::vector<std::uint8_t>(bytes.begin(), bytes.end())}});
    }
    buffer_.consume(buffer_.size());
    read();
  }

  // The connection is over: tell the page once, answer what still waits, release everything.
  void end(const beast::error_code& ec) {
    if (ended_) return;
    ended_ = true;
    json data = nullptr;
    if (ec == ws::error::closed)
      data = {{"code", static_cast<std::uint16_t>(ws_.reason().code)},
              {"reason", std::string(ws_.reason().reason.c_str())}};
    owner_.emitter.send(channel_, {{"type", "Close"}, {"data", std::move(data)}});
    for (auto& item : queue_) {
      // A close that the peer's own close overtook has still closed the connection.
      if (std::holds_alternative<SendClose>(item.what) && ec == ws::error::closed)
        item.done.resolve(nullptr);
      else
        item.done.reject("connection closed");
    }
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
      ws_.async_close(std::get<SendClose>(item.what).reason,
                      [self](beast::error_code ec) { self->on_written(ec, "close"); });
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
  bool close_queued_ = false;
  bool ended_ = false;
};

WebSocketModule::WebSocketModule(shell::Emitter& emitter) : impl_(std::make_unique<Impl>(emitter)) {
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

WebSocketModule::~WebSocketModule() {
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

#include "transport/ws_server.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <iostream>
#include <memory>

#include "device/device.hpp"

namespace velmora::sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::size_t kMaxLine = 16384;
constexpr std::size_t kMaxMessage = 1 << 20;
// The socket's send buffer (the kernel doubles it): about what a device's TCP stack holds.
constexpr int kSendBuffer = 32 * 1024;
constexpr std::size_t kDropFramesAbove = 16;  // queued messages beyond which frames are skipped
// A client that lets this much pile up is not reading: it is dropped, so that it cannot make the
// device hold everything it will ever send.
constexpr std::size_t kMaxQueuedBytes = 4u << 20;

class WsSession : public Session, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, Device& device) : ws_(std::move(socket)), device_(device) {}

  LinkKind kind() const override { return LinkKind::kWifi; }

  void run() {
    // A device's TCP stack holds a few KiB for sending, not the several MiB the kernel grows a
    // loopback socket to: with the small buffer, what the device sends waits in its own queue,
    // as on the device, and an answer does not trail megabytes of older lines.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(
        asio::socket_base::send_buffer_size(kSendBuffer), ignored);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxMessage);
    ws_.text(true);
    ws_.async_accept([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->open_ = true;
      self->device_.attach(self);
      self->read();
    });
  }

  void send(std::string line, bool droppable) override {
    if (!open_ || (droppable && queue_.size() > kDropFramesAbove)) return;
    if (queued_bytes_ + line.size() > kMaxQueuedBytes) {
      std::cerr << "velmora-sim: a WebSocket client let " << (kMaxQueuedBytes >> 20)
                << " MiB pile up unread; closing its connection\n";
      close();
      return;
    }
    queued_bytes_ += line.size();
    queue_.push_back(std::move(line));
    if (queue_.size() == 1) write();
  }

  std::size_t backlog() const override { return queued_bytes_; }

  // Drops the connection the way a device that switches its radio off or restarts does: the
  // TCP connection ends without a closing handshake.
  void close() override {
    if (!open_) return;
    open_ = false;
    // A write in progress still owns the queue's front; its failure empties the queue.
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close();
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      open_ = false;
      if (!detached_) {
        detached_ = true;
        device_.detach(*this);
      }
      return;
    }
    auto text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    auto self = shared_from_this();
    if (text.size() > kMaxLine) {
      device_.on_overlong_line(self);
    } else {
      device_.on_line(self, text);
    }
    read();
  }

  void write() {
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) {
                        self->queue_.clear();
                        self->queued_bytes_ = 0;
                        return;
                      }
                      if (!self->queue_.empty()) {
                        self->queued_bytes_ -= self->queue_.front().size();
                        self->queue_.pop_front();
                      }
                      if (!self->queue_.empty()) self->write();
                    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  Device& device_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool open_ = false;
  bool detached_ = false;
};

}  // namespace

WsServer::WsServer(asio::io_context& io, Device& device, const std::string& bind, int port)
    : device_(device), listener_(io, bind, port) {}

void WsServer::start() {
  listener_.start([this](tcp::socket socket) {
    std::make_shared<WsSession>(std::move(socket), device_)->run();
  });
}

void WsServer::stop() { listener_.stop(); }

}  // namespace velmora::sim

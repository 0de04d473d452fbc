#pragma once
// A listening TCP socket that hands every accepted connection to a callback, on the io_context's
// thread, until it is stopped. The device's WebSocket and HTTP servers both sit on one.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <string>

namespace velmora::sim {

class Listener {
 public:
  using OnSocket = std::function<void(boost::asio::ip::tcp::socket)>;

  // Listens on bind:port (port 0: any free port). Throws boost::system::system_error.
  Listener(boost::asio::io_context& io, const std::string& bind, int port);
  int port() const { return port_; }
  // Accepts connections until stop(); failed accepts are skipped. When the process is out of
  // file descriptors (or kernel memory) the waiting connection stays queued and accepting pauses
  // for a moment, instead of failing the same accept again and again at full speed.
  void start(OnSocket on_socket);
  void stop();

 private:
  void accept();

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  OnSocket on_socket_;
  int port_ = 0;
  bool short_of_resources_ = false;  // said once per spell, not at every retry
};

// Whether a failed accept means the process or the system ran out of a resource, so that trying
// again at once fails the same way.
bool accept_needs_pause(const boost::system::error_code& ec);

}  // namespace velmora::sim

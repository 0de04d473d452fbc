#pragma once
// A listening TCP socket that hands every accepted connection to a callback, on the io_context's
// thread, until it is stopped. The device's WebSocket and HTTP servers both sit on one.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <string>

namespace velmora::sim {

class Listener {
 public:
  using OnSocket = std::function<void(boost::asio::ip::tcp::socket)>;

  // Listens on bind:port (port 0: any free port). Throws boost::system::system_error.
  Listener(boost::asio::io_context& io, const std::string& bind, int port);
  int port() const { return port_; }
  // Accepts connections until stop(); failed accepts are skipped.
  void start(OnSocket on_socket);
  void stop();

 private:
  void accept();

  boost::asio::ip::tcp::acceptor acceptor_;
  OnSocket on_socket_;
  int port_ = 0;
};

}  // namespace velmora::sim

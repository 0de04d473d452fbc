#pragma once
// The WiFi side: a WebSocket line server, one text message per line, each connection its own
// session on the device. Runs on the io_context's thread; construction binds and listens.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "transport/listener.hpp"

namespace velmora::sim {

class Device;

class WsServer {
 public:
  // Listens on bind:port (port 0: any free port). Throws boost::system::system_error.
  WsServer(boost::asio::io_context& io, Device& device, const std::string& bind, int port);
  int port() const { return listener_.port(); }
  void start();
  void stop();

 private:
  Device& device_;
  Listener listener_;
};

}  // namespace velmora::sim

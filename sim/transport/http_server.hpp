#pragma once
// The device's small web server: "/" serves the control page from a file, "/wifi" a settings
// page; anything else is 404. Runs on the io_context's thread; construction binds and listens.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "transport/listener.hpp"

namespace velmora::sim {

class HttpServer {
 public:
  // Listens on bind:port (port 0: any free port). Throws boost::system::system_error.
  HttpServer(boost::asio::io_context& io, const std::string& bind, int port, std::string page);
  int port() const { return listener_.port(); }
  void start();
  void stop();

 private:
  Listener listener_;
  std::string page_;
};

}  // namespace velmora::sim

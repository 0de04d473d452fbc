/*
 * Accepting is a chain of asynchronous waits: a successful accept passes its socket to the
 * callback kept by start(), and the next accept then begins. A resource shortage puts a timer
 * between two accepts. stop() breaks the chain at either wait by closing the acceptor and
 * cancelling the timer.
 */
#include "transport/listener.hpp"

#include <boost/asio/error.hpp>
#include <cerrno>
#include <chrono>
#include <iostream>

namespace velmora::sim {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
// Long enough to cost nothing while descriptors are short, short enough that a connection waiting
// in the backlog is taken soon after one frees up.
constexpr std::chrono::milliseconds kRetryPause{100};
}  // namespace

// The cases are errno values, so an equal number from another category must not match. Success (0)
// gives false, as does any other failure, and accepting then goes on at once.
bool accept_needs_pause(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

Listener::Listener(asio::io_context& io, const std::string& bind, int port)
    : acceptor_(io), retry_(io) {
  const tcp::endpoint ep(asio::ip::make_address(bind), static_cast<unsigned short>(port));
  acceptor_.open(ep.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(ep);
  acceptor_.listen();
  // Port 0 lets the system choose, so the real number is read back.
  port_ = acceptor_.local_endpoint().port();
}

void Listener::start(OnSocket on_socket) {
  on_socket_ = std::move(on_socket);
  accept();
}

void Listener::stop() {
  boost::system::error_code ec;
  acceptor_.close(ec);
  retry_.cancel();
}

void Listener::accept() {
  acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    // stop() can run after an accept completed but before this handler does; ec then shows no
    // abort, so the acceptor is checked too.
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (accept_needs_pause(ec)) {
      if (!short_of_resources_) {
        short_of_resources_ = true;
        std::cerr << "velmora-sim: accepting on port " << port_ << ": " << ec.message()
                  << "; trying again every " << kRetryPause.count() << " ms\n";
      }
      retry_.expires_after(kRetryPause);
      retry_.async_wait([this](boost::system::error_code wait_ec) {
        if (!wait_ec && acceptor_.is_open()) accept();
      });
      return;
    }
    if (!ec) {
      short_of_resources_ = false;
      on_socket_(std::move(socket));
    }
    accept();
  });
}

}  // namespace velmora::sim

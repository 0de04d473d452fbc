/*
 * Plays the two far ends on threads and descriptors of the test process. The pty side makes the
 * slave raw before anyone learns its name, then moves bytes through the master until that is
 * closed. The echo side serves clients one after another on its own thread and leaves the close
 * frame under a mutex, where the test's thread polls for it.
 */
#include "peers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstring>
#include <stdexcept>

namespace velmora::apptest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {
[[noreturn]] void fail(const std::string& step) {
  throw std::runtime_error(step + ": " + std::strerror(errno));
}
}  // namespace

PtyPair::PtyPair() {
  // Close-on-exec keeps the master out of programs started later; a copy held there would stop
  // close_master() from hanging up the slave.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) fail("posix_openpt");
  if (grantpt(master_) != 0) fail("grantpt");
  if (unlockpt(master_) != 0) fail("unlockpt");
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) fail("ptsname_r");
  slave_ = name;
  // Raw from the start, or bytes written before the application configures it are echoed.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) fail("open " + slave_);
  termios tio{};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);
  ::close(slave);
}

PtyPair::~PtyPair() { close_master(); }

void PtyPair::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part: of 10 bytes with 4 taken, the next call sends 6 from offset 4.
    const auto n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0) fail("write to the pty master");
    done += static_cast<std::size_t>(n);
  }
}

std::string PtyPair::read_until(const std::string& wanted, std::chrono::milliseconds deadline) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + deadline;
  // The whole text is searched each time, so a match split over two reads is found. On timeout the
  // caller gets whatever came.
  while (got.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0 || !(p.revents & POLLIN)) continue;
    char buf[512];
    const auto n = ::read(master_, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

void PtyPair::close_master() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

EchoServer::EchoServer() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
  // Started last, once the acceptor listens and the port is known.
  thread_ = std::thread([this] { serve(); });
}

EchoServer::~EchoServer() {
  // A blocking accept is not woken by closing the acceptor: wake it with one last client.
  stopping_ = true;
  // serve() looks at stopping_ only after an accept, so the join also waits for a current client's
  // session to end.
  beast::error_code ignored;
  tcp::socket wake(ioc_);
  wake.connect(acceptor_.local_endpoint(), ignored);
  thread_.join();
}

void EchoServer::serve() {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket(ioc_);
    acceptor_.accept(socket, ec);
    if (ec || stopping_) return;
    try {
      websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept();
      for (;;) {
        beast::flat_buffer buffer;
        ws.read(buffer, ec);
        if (ec == websocket::error::closed) {
          std::lock_guard lock(mutex_);
          close_ = {ws.reason().code, std::string(ws.reason().reason.c_str())};
          break;
        }
        if (ec) break;
        // The reply keeps the message's kind, text or binary.
        ws.text(ws.got_text());
        ws.write(buffer.data());
      }
    } catch (const std::exception&) {
      // A client that went away mid-handshake; wait for the next one.
    }
  }
}

std::optional<std::pair<int, std::string>> EchoServer::close_seen(
    std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (close_) return close_;
    }
    // Checked after the look at close_, so even a zero deadline looks once.
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace velmora::apptest

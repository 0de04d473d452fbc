#pragma once
// The far ends the application talks to in the tests: a pseudo-terminal pair (the test holds the
// master, the application opens the slave by name) and a WebSocket echo server on 127.0.0.1.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velmora::apptest {

class PtyPair {
 public:
  PtyPair();  // throws std::runtime_error naming the failed call
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& slave_name() const { return slave_; }
  void write(const std::string& bytes);
  // Reads from the master until `wanted` has been seen or `deadline` passed; all bytes read.
  std::string read_until(const std::string& wanted, std::chrono::milliseconds deadline);
  // Closes the master: the application's side hangs up.
  void close_master();

 private:
  int master_ = -1;
  std::string slave_;
};

// Accepts one WebSocket client at a time, echoes every text message and records the close frame
// the client sends.
class EchoServer {
 public:
  EchoServer();
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The client's close code and reason once it has closed; waits up to `deadline`.
  std::optional<std::pair<int, std::string>> close_seen(std::chrono::milliseconds deadline);

 private:
  void serve();
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::optional<std::pair<int, std::string>> close_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace velmora::apptest

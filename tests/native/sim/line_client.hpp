#pragma once
// A client of the device's line protocol as the page is one: sends lines, collects what comes
// back, keeps the latest records (#I, #S patched by #E) and numbers requests. Two transports:
// UsbClient (the pty through the project's POSIX port backend) and WsClient (a Beast WebSocket).
// Every wait has a generous deadline and reports failure instead of hanging.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace velmora::sim::testing {

using namespace std::chrono_literals;
inline constexpr auto kDeadline = 15s;

class LineClient {
 public:
  virtual ~LineClient() = default;
  virtual void send(const std::string& line) = 0;

  // Consumes received lines up to and including the first that satisfies `pred`.
  std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& pred,
                                       std::chrono::milliseconds limit = kDeadline);
  std::optional<std::string> wait_prefix(const std::string& prefix,
                                         std::chrono::milliseconds limit = kDeadline);

  // Sends "#KEYWORD id[ args]" and returns the answer after the id ("ok", "ok 2048", "err crc"),
  // or "timeout". Lines before the answer are consumed.
  std::string request(const std::string& keyword, const std::string& args = {},
                      std::chrono::milliseconds limit = kDeadline);
  // Sends the request without waiting; its id.
  unsigned send_request(const std::string& keyword, const std::string& args = {});
  std::string wait_answer(unsigned id, std::chrono::milliseconds limit = kDeadline);

  // Waits until the merged status satisfies `pred` (checked on every record).
  bool wait_status(const std::function<bool(const nlohmann::json&)>& pred,
                   std::chrono::milliseconds limit = kDeadline);
  bool wait_field(const std::string& key, const nlohmann::json& value,
                  std::chrono::milliseconds limit = kDeadline);
  nlohmann::json status();
  nlohmann::json info();
  // True once the transport has ended.
  bool wait_closed(std::chrono::milliseconds limit = kDeadline);
  bool closed();

 protected:
  void deliver(std::string line);
  void deliver_closed();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  nlohmann::json status_, info_;
  bool closed_ = false;
  unsigned next_id_ = 1;
};

// The simulator's USB side, opened through velmora::serial::PosixPort; one thread owns the port
// and does both the reads and the queued writes.
class UsbClient : public LineClient {
 public:
  explicit UsbClient(const std::string& link);
  ~UsbClient() override;
  void send(const std::string& line) override;
  // Closes the port as the application does when it disconnects.
  void close();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// The simulator's WiFi side.
class WsClient : public LineClient {
 public:
  explicit WsClient(int port);
  ~WsClient() override;
  void send(const std::string& line) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace velmora::sim::testing

#pragma once
// A small WebDriver client for the real-application tests: starts WebKitWebDriver, opens sessions
// on the automation build, runs scripts in the page and reads and sets the window's rectangle.
// Blocking calls, each bounded by a generous deadline; errors throw std::runtime_error naming the
// request that failed.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velmora::apptest {

// A child process; killed (SIGTERM) and reaped when destroyed.
class Process {
 public:
  // `out` receives stdout and stderr (a file path), or /dev/null when empty.
  Process(const std::vector<std::string>& argv, const std::string& out = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  pid_t pid() const { return pid_; }
  // Waits up to `deadline` for the process to end; its exit status, or -1 when still running.
  int wait(std::chrono::milliseconds deadline);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// An unused TCP port on 127.0.0.1 at the time of the call.
std::uint16_t free_port();

class WebDriver {
 public:
  // Starts WebKitWebDriver and waits until it answers.
  WebDriver();
  nlohmann::json request(const std::string& method, const std::string& target,
                         const nlohmann::json& body = nullptr);

 private:
  std::uint16_t port_;
  Process process_;
};

// One run of the application, from session start to window close.
class Session {
 public:
  // `args` go to the application after "--automation".
  Session(WebDriver& driver, const std::string& binary, const std::vector<std::string>& args = {});
  // Closes the window (the application then ends).
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs `body` as a synchronous script and returns its value.
  nlohmann::json run(const std::string& body, const nlohmann::json& args = nlohmann::json::array());
  // Runs `body` inside an async function; returns {"ok": value} or {"err": rejection}.
  nlohmann::json await(const std::string& body,
                       const nlohmann::json& args = nlohmann::json::array());
  // Polls the synchronous script `body` until it returns true; false after `deadline`.
  bool wait_until(const std::string& body,
                  std::chrono::milliseconds deadline = std::chrono::seconds(20));

  // Performs W3C input actions (keys, pointer, wheel) on the page.
  void actions(const nlohmann::json& sources);
  nlohmann::json rect();
  nlohmann::json set_rect(int width, int height);
  std::string url();

 private:
  WebDriver& driver_;
  std::string id_;
};

}  // namespace velmora::apptest

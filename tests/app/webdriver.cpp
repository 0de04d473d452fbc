/*
 * Drives the application through WebDriver's HTTP protocol, one blocking exchange at a time. The
 * driver program is spawned on a port picked just before, and every command opens its own
 * connection to it, sends JSON where it has a body and hands back the reply's "value". Session
 * commands carry the id received at session creation in their path. A WebDriver must outlive its
 * sessions, which hold a reference to it and use it once more when they close.
 */
#include "webdriver.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velmora::apptest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

Process::Process(const std::vector<std::string>& argv, const std::string& out) {
  std::vector<char*> args;
  // The pointers refer to the caller's strings, which stay alive until the spawn call returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string sink = out.empty() ? "/dev/null" : out;
  posix_spawn_file_actions_addopen(&actions, 1, sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Runs after the open above, so stderr shares stdout's file and offset and the two streams
  // interleave instead of overwriting each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Looks the program up in PATH, so a bare name such as "WebKitWebDriver" works. Failure comes
  // back as the return value, not in errno.
  const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("spawn " + argv[0] + ": " + std::strerror(rc));
}

Process::~Process() {
  // A reaped pid may already belong to another process, so it must not be signalled.
  if (reaped_) return;
  kill(pid_, SIGTERM);
  if (wait(10s) == -1) {
    // SIGKILL also ends a process held by SIGSTOP, for which SIGTERM stays pending. The blocking
    // waitpid then collects it, so no zombie is left.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Polls every 20 ms and checks at least once, even with a deadline of 0. An exit with status 2
// returns 2; an end by SIGTERM (15) returns 128 + 15 = 143, so neither can be mistaken for -1.
int Process::wait(std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(20ms);
  }
}

std::uint16_t free_port() {
  asio::io_context ioc;
  // Port 0 lets the system choose. The acceptor closes on return, which leaves the port for the
  // driver to bind.
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

WebDriver::WebDriver()
    : port_(free_port()),
      // VELMORA_WEBDRIVER_LOG names a file for the driver's and the application's output.
      process_({"WebKitWebDriver", "--port=" + std::to_string(port_)},
               std::getenv("VELMORA_WEBDRIVER_LOG") ? std::getenv("VELMORA_WEBDRIVER_LOG") : "") {
  const auto end = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    // Until the driver listens, the connection is refused and tried again after 100 ms. A failure
    // later than 30 s is passed on to the caller.
    try {
      request("GET", "/status");
      return;
    } catch (const std::exception&) {
      if (std::chrono::steady_clock::now() > end) throw;
      std::this_thread::sleep_for(100ms);
    }
  }
}

json WebDriver::request(const std::string& method, const std::string& target, const json& body) {
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, "127.0.0.1");
  // A null body, the default, sends neither content nor a content type, as for GET and DELETE.
  if (!body.is_null()) {
    req.set(http::field::content_type, "application/json");
    req.body() = body.dump();
  }
  req.prepare_payload();

  // Asynchronous operations, because only they honour the stream's deadline: a request that gets
  // no answer fails instead of hanging the test run.
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  beast::error_code failure;
  std::string step = "connect";
  // Session creation starts the whole application; everything else is quick.
  stream.expires_after(120s);
  // Each handler starts the next stage, all under the one 120 s deadline set above. The step name
  // tells the error message which stage failed.
  stream.async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), [&](beast::error_code ec) {
        if (ec) return void(failure = ec);
        step = "write";
        http::async_write(stream, req, [&](beast::error_code ec, std::size_t) {
          if (ec) return void(failure = ec);
          step = "read";
          http::async_read(stream, buffer, res,
                           [&](beast::error_code ec, std::size_t) { failure = ec; });
        });
      });
  // Returns once the chain has ended, so the locals that the handlers capture by reference outlive
  // them.
  ioc.run();
  if (failure)
    throw std::runtime_error(method + " " + target + ": " + step + ": " + failure.message());
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  // With exceptions off, text that is not JSON gives a discarded value, so the error below can
  // show the raw reply.
  const auto answer = json::parse(res.body(), nullptr, false);
  if (res.result() != http::status::ok || answer.is_discarded())
    throw std::runtime_error(method + " " + target + ": " + std::to_string(res.result_int()) + " " +
                             res.body());
  // A reply object without "value" yields null.
  return answer.value("value", json());
}

Session::Session(WebDriver& driver, const std::string& binary, const std::vector<std::string>& args)
    : driver_(driver) {
  json app_args = json::array({"--automation"});
  for (const auto& arg : args) app_args.push_back(arg);
  // Nested lists of pairs that start with a string become JSON objects.
  const json caps = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", app_args}}}}}}}};
  id_ = driver_.request("POST", "/session", caps).at("sessionId").get<std::string>();
  // The window loads its page only once its network filter is in place, and the driver may run
  // a first script before the page's own script has: every test starts on the loaded page.
  if (!wait_until(
          "return location.protocol === 'velmora:' && document.readyState === 'complete';")) {
    // The destructor does not run for a constructor that throws, so the session is closed here.
    try {
      driver_.request("DELETE", "/session/" + id_);
    } catch (const std::exception&) {
      // Closing is best effort; the load failure is what to report.
    }
    throw std::runtime_error("the application's page did not finish loading");
  }
}

Session::~Session() {
  try {
    driver_.request("DELETE", "/session/" + id_);
  } catch (const std::exception&) {
    // The application may already be gone; nothing more to close.
  }
}

json Session::run(const std::string& body, const json& args) {
  return driver_.request("POST", "/session/" + id_ + "/execute/sync",
                         {{"script", body}, {"args", args}});
}

// The driver appends its completion callback as the last argument; the body gets only those before
// it. A body "return 5;" gives {"ok": 5}, and "throw new Error('x');" gives {"err": "not a string:
// Error: x"}. An undefined result becomes null, because JSON would drop the "ok" key otherwise.
json Session::await(const std::string& body, const json& args) {
  const std::string script =
      "const done = arguments[arguments.length - 1];"
      "(async (...args) => {" +
      body +
      "})(...Array.prototype.slice.call(arguments, 0, -1)).then("
      "v => done({ok: v === undefined ? null : v}),"
      "e => done({err: typeof e === 'string' ? e : 'not a string: ' + String(e)}));";
  return driver_.request("POST", "/session/" + id_ + "/execute/async",
                         {{"script", script}, {"args", args}});
}

bool Session::wait_until(const std::string& body, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Only JSON true ends the wait; 1 or a non-empty string does not. An error from the script
    // leaves the loop as an exception.
    if (run(body) == true) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

void Session::actions(const json& sources) {
  driver_.request("POST", "/session/" + id_ + "/actions", {{"actions", sources}});
}

json Session::rect() { return driver_.request("GET", "/session/" + id_ + "/window/rect"); }

json Session::set_rect(int width, int height) {
  return driver_.request("POST", "/session/" + id_ + "/window/rect",
                         {{"width", width}, {"height", height}});
}

std::string Session::url() {
  return driver_.request("GET", "/session/" + id_ + "/url").get<std::string>();
}

}  // namespace velmora::apptest

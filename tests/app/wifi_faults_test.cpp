// The real application's WiFi link against devices that misbehave: a virtual device that stops
// dead (SIGSTOP, as a device that loses power or leaves WiFi range) is noticed and can be
// disconnected from at once; a peer that sends one 10 MB message is cut off without the
// application's memory growing by it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_environment.hpp"
#include "control_page.hpp"
#include "process_tree.hpp"
#include "virtual_device.hpp"

namespace velmora::apptest {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

// Loopback addresses of this file: each peer owns its address's port 81, which the page dials.
constexpr const char* kVanishAddress = "127.0.0.71";
constexpr const char* kDisconnectAddress = "127.0.0.72";
constexpr const char* kOversizedAddress = "127.0.0.73";

VirtualDeviceOptions wifi_device(const char* bind) {
  VirtualDeviceOptions options;
  options.bind = bind;
  options.ws_port = 81;
  return options;
}

// The device stops answering anything, as one that lost power does; it is continued when the
// test is done with it so that it can be ended normally.
class Stopped {
 public:
  explicit Stopped(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  ~Stopped() { ::kill(pid_, SIGCONT); }
  Stopped(const Stopped&) = delete;
  Stopped& operator=(const Stopped&) = delete;

 private:
  pid_t pid_;
};

// Waits for the first message of the application (the session's first ping), answers with one
// text message of `size` bytes, then reads until the connection ends.
class OversizedPeer {
 public:
  OversizedPeer(const char* bind, std::size_t size)
      : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address(bind), 81)) {
    thread_ = std::thread([this, size] {
      try {
        tcp::socket socket(ioc_);
        acceptor_.accept(socket);
        if (ending_) return;
        socket_ = socket.native_handle();
        beast::websocket::stream<tcp::socket> ws(std::move(socket));
        ws.accept();
        beast::flat_buffer buffer;
        ws.read(buffer);
        ws.text(true);
        ws.write(asio::buffer(std::string(size, 'x')));
        // Pings are answered from here on: only the message's size can end the connection.
        beast::error_code ec;
        while (!ec) ws.read(buffer, ec);
      } catch (const std::exception&) {
        // The application cut the connection short; the test judges what the page shows.
      }
    });
  }
  ~OversizedPeer() {
    ending_ = true;
    if (const int fd = socket_; fd >= 0) ::shutdown(fd, SHUT_RDWR);
    beast::error_code ignored;
    tcp::socket wake(ioc_);
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  OversizedPeer(const OversizedPeer&) = delete;
  OversizedPeer& operator=(const OversizedPeer&) = delete;

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::atomic<bool> ending_{false};
  std::atomic<int> socket_{-1};
  std::thread thread_;
};

// The tree's PSS once it has stopped moving: a fresh window still grows by tens of MB in its
// first seconds.
long settled_pss_kib(pid_t root) {
  long last = tree_pss_kib(root);
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(500ms);
    const long now = tree_pss_kib(root);
    if (std::abs(now - last) < 1024) return now;
    last = now;
  }
  return last;
}

class WifiFaults : public App {
 protected:
  void connect_wifi(const std::string& host) {
    ASSERT_TRUE(app->wait_until("return !document.getElementById('connect').hidden;"));
    app->run("document.getElementById('c_host').value = arguments[0]; return null;",
             json::array({host}));
    click(*app, "c_ws");
  }
  bool dot(const std::string& state, std::chrono::milliseconds deadline = 20s) {
    return app->wait_until(
        "return document.getElementById('dot').className === " + js("dot " + state) + ";",
        deadline);
  }
  // The indicator's label, the dialog's message and the log's end, for failure messages (cut
  // short: a log holding a device's 10 MB line is more than the driver reads).
  std::string page_state() {
    return app
        ->run(
            "return ['connLabel', 'c_msg', 'log'].map("
            "(id) => document.getElementById(id).textContent.slice(-2000)).join('\\n');")
        .get<std::string>();
  }
};

TEST_F(WifiFaults, ADeviceThatStopsDeadIsNoticed) {
  VirtualDevice device(wifi_device(kVanishAddress));
  connect_wifi(kVanishAddress);
  ASSERT_TRUE(dot("on")) << page_state() << device.output();
  {
    Stopped stopped(device.pid());
    EXPECT_TRUE(dot("off", 10s)) << page_state();
    EXPECT_TRUE(app->wait_until("return !document.getElementById('connect').hidden;"))
        << "the lost link's dialog did not show";
  }
}

TEST_F(WifiFaults, DisconnectFromADeviceThatStoppedDeadIsImmediate) {
  VirtualDevice device(wifi_device(kDisconnectAddress));
  connect_wifi(kDisconnectAddress);
  ASSERT_TRUE(dot("on")) << page_state() << device.output();
  {
    Stopped stopped(device.pid());
    // Timed inside the page, from the click to the dialog's appearance, so that the driver's own
    // round trips do not count.
    app->run(
        "const dialog = document.getElementById('connect');"
        "window.__shownAt = null;"
        "new MutationObserver(() => {"
        "  if (!dialog.hidden && window.__shownAt === null) window.__shownAt = performance.now();"
        "}).observe(dialog, {attributes: true, attributeFilter: ['hidden']});"
        "window.__clickedAt = performance.now();"
        "document.getElementById('btnDisc').click();"
        "return null;");
    ASSERT_TRUE(app->wait_until("return window.__shownAt !== null;")) << page_state();
    const double waited = app->run("return window.__shownAt - window.__clickedAt;").get<double>();
    EXPECT_LT(waited, 1000.0) << "the connect dialog showed " << waited << " ms after Disconnect";
    EXPECT_TRUE(dot("off"));
  }
  // Continued, the device takes a new connection: nothing of the old one is left in the way.
  connect_wifi(kDisconnectAddress);
  EXPECT_TRUE(dot("on")) << page_state() << device.output();
}

TEST_F(WifiFaults, AMessageOf10MBEndsTheConnectionAndCostsNoMemory) {
  const pid_t pid = application_pid();
  ASSERT_NE(pid, 0) << "the application's process was not found";
  const long before = settled_pss_kib(pid);
  ASSERT_GT(before, 0);

  OversizedPeer peer(kOversizedAddress, 10 * 1000 * 1000);
  connect_wifi(kOversizedAddress);
  // The lost link's dialog: the indicator off and the connect dialog back with the reason.
  EXPECT_TRUE(app->wait_until(
      "return !document.getElementById('connect').hidden &&"
      " document.getElementById('c_msg').textContent.startsWith('Disconnected (');"))
      << page_state();
  EXPECT_TRUE(dot("off"));

  const long after = tree_pss_kib(pid);
  EXPECT_LT(after - before, 50 * 1024)
      << "PSS before " << before << " KiB, after " << after << " KiB";
}

}  // namespace
}  // namespace velmora::apptest

// The connect dialog of the real application against the virtual device: USB over its
// pseudo-terminal (hello answered, both records, the header turns green with the version),
// Disconnect and reconnect; WiFi to a loopback address of our own, also on a port the address
// names; a port held by another process reported as busy.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "app_environment.hpp"
#include "control_page.hpp"
#include "virtual_device.hpp"

namespace velmora::apptest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Loopback addresses of this file: each virtual device owns its address's port 81.
constexpr const char* kUsbAddress = "127.0.0.23";
constexpr const char* kWifiAddress = "127.0.0.24";
constexpr const char* kBusyAddress = "127.0.0.25";
constexpr const char* kPortAddress = "127.0.0.26";

VirtualDeviceOptions on_address(const char* bind, int ws_port = 0,
                                std::vector<std::string> extra = {}) {
  VirtualDeviceOptions options;
  options.bind = bind;
  options.ws_port = ws_port;
  options.extra = std::move(extra);
  return options;
}

class Connection : public App {
 protected:
  std::string text(const std::string& id) { return text_of(*app, id); }
  void offer_port(const std::string& link) {
    ASSERT_TRUE(velmora::apptest::offer_port(*app, link));
  }
  void click(const std::string& id) { velmora::apptest::click(*app, id); }

  bool indicator_shows(const std::string& state, const std::string& label) {
    return app->wait_until(
        "return document.getElementById('dot').className === " + js("dot " + state) +
        " && document.getElementById('connLabel').textContent === " + js(label) + ";");
  }
};

TEST_F(Connection, UsbShowsTheVersionThenDisconnectsAndReconnects) {
  VirtualDevice device(on_address(kUsbAddress, 0, {"--fw", "7g.5"}));
  const std::string link = device.pty_link();
  ASSERT_TRUE(indicator_shows("off", "Disconnected"));

  offer_port(link);
  click("c_usb");
  // "on" needs the hello answered and both records: the whole session over the serial link.
  ASSERT_TRUE(indicator_shows("on", link + " \xC2\xB7 fw 7g.5")) << device.output();
  EXPECT_EQ(app->run("return [document.getElementById('connect').hidden,"
                     " document.getElementById('btnDisc').hidden,"
                     " localStorage.getItem('vl.port'), localStorage.getItem('vl.link')];"),
            json::array({true, false, link, "usb"}));
  EXPECT_TRUE(app->wait_until("return document.querySelectorAll('#knobs > *').length > 0;"));

  click("btnDisc");
  ASSERT_TRUE(indicator_shows("off", "Disconnected"));
  EXPECT_EQ(app->run("return [document.getElementById('connect').hidden,"
                     " document.getElementById('btnDisc').hidden];"),
            json::array({false, true}));

  // The port was released: the same port opens again at once.
  offer_port(link);
  click("c_usb");
  EXPECT_TRUE(indicator_shows("on", link + " \xC2\xB7 fw 7g.5")) << device.output();
}

TEST_F(Connection, WifiToALoopbackAddress) {
  VirtualDevice device(on_address(kWifiAddress, 81));
  ASSERT_TRUE(app->wait_until("return !document.getElementById('connect').hidden;"));
  EXPECT_EQ(app->run("return document.getElementById('c_host').value;"), "velmora.local");
  app->run("document.getElementById('c_host').value = arguments[0]; return null;",
           json::array({kWifiAddress}));
  click("c_ws");
  ASSERT_TRUE(indicator_shows("on", std::string(kWifiAddress) + " \xC2\xB7 fw 7g.4"))
      << text("c_msg") << "\n"
      << text("connLabel") << "\n"
      << text("log") << "\n"
      << device.output();
  EXPECT_EQ(app->run("return [localStorage.getItem('vl.host'), localStorage.getItem('vl.link')];"),
            json::array({kWifiAddress, "wifi"}));
}

// A device on an unprivileged port, as `make run` starts one for an ordinary user: the address
// names the port. A malformed address is refused in the dialog and nothing is dialled.
TEST_F(Connection, WifiToAnAddressWithItsPort) {
  VirtualDevice device(on_address(kPortAddress, 0));
  ASSERT_GE(device.ws_port(), 1024);
  ASSERT_TRUE(app->wait_until("return !document.getElementById('connect').hidden;"));
  const auto type = [&](const std::string& address) {
    app->run("document.getElementById('c_host').value = arguments[0]; return null;",
             json::array({address}));
    click("c_ws");
  };

  const std::string bad = std::string(kPortAddress) + ":99999";
  type(bad);
  ASSERT_TRUE(app->wait_until("return document.getElementById('c_msg').textContent === " +
                              js("Connection failed: not a device address: \"" + bad +
                                 "\" (a name or an IP address, with \":port\" when the port "
                                 "is not 81)") +
                              ";"))
      << text("c_msg");
  EXPECT_TRUE(indicator_shows("off", "Disconnected"));
  EXPECT_FALSE(app->run("return document.getElementById('connect').hidden;"));

  const std::string address = std::string(kPortAddress) + ":" + std::to_string(device.ws_port());
  type(address);
  ASSERT_TRUE(indicator_shows("on", address + " \xC2\xB7 fw 7g.4")) << text("c_msg") << "\n"
                                                                    << device.output();
  EXPECT_EQ(app->run("return localStorage.getItem('vl.host');"), address);
}

// Holds a port the way another program would: open, with an exclusive lock.
class HeldPort {
 public:
  explicit HeldPort(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      throw std::runtime_error("holding " + path + " failed");
    }
  }
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

 private:
  int fd_;
};

TEST_F(Connection, APortHeldByAnotherProgramIsReportedBusy) {
  VirtualDevice device(on_address(kBusyAddress));
  const std::string link = device.pty_link();
  {
    HeldPort other(link);
    offer_port(link);
    click("c_usb");
    const std::string busy = "The port " + link +
                             " is in use by another program (PlatformIO monitor, PuTTY, Teleplot, "
                             "another copy of this app\xE2\x80\xA6): close it and try again.";
    ASSERT_TRUE(app->wait_until(
        "return document.getElementById('c_msg').textContent === " + js(busy) + ";"))
        << text("c_msg");
    EXPECT_TRUE(indicator_shows("off", "Disconnected"));
  }
  // Once the other program lets go, the same port connects.
  click("c_usb");
  EXPECT_TRUE(indicator_shows("on", link + " \xC2\xB7 fw 7g.4")) << text("c_msg");
}

}  // namespace
}  // namespace velmora::apptest

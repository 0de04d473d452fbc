// The real application reconnects by itself when the virtual device comes back on the port named
// with --port: connected over the device's pty link, the device stops (its link goes, the port
// hangs up), the connect dialog says that it reconnects when the device is plugged back in, the
// device starts again on the same link path, and the header turns green with no click; the log
// says so.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app_environment.hpp"
#include "control_page.hpp"
#include "virtual_device.hpp"

namespace velmora::apptest {
namespace {

namespace fs = std::filesystem;

class Reconnect : public App {
 protected:
  // The application starts in the test, once the port to name with --port is known.
  void SetUp() override {
    char dir[] = "/tmp/velmora-reconnect-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    folder_ = dir;
  }
  void TearDown() override {
    App::TearDown();
    fs::remove_all(folder_);
  }

  std::unique_ptr<VirtualDevice> device_on(const std::string& link, const std::string& fw) {
    VirtualDeviceOptions options;
    options.pty_link = link;
    options.extra = {"--fw", fw};
    return std::make_unique<VirtualDevice>(options);
  }

  bool indicator_shows(const std::string& state, const std::string& label) {
    return app->wait_until(
        "return document.getElementById('dot').className === " + js("dot " + state) +
        " && document.getElementById('connLabel').textContent === " + js(label) + ";");
  }

  fs::path folder_;
};

TEST_F(Reconnect, TheDeviceBackOnItsLinkReconnectsByItself) {
  const std::string link = (folder_ / "ttyVELMORA").string();
  auto device = device_on(link, "7g.4");
  app = std::make_unique<Session>(AppEnvironment::driver(), env("VELMORA_AUTOMATION_BIN"),
                                  std::vector<std::string>{"--port", link});

  // The named port is listed by the application itself.
  ASSERT_TRUE(app->wait_until(
      "return [...document.getElementById('c_port').options].some((o) => o.value === " + js(link) +
      ");"))
      << text_of(*app, "c_msg");
  app->run("document.getElementById('c_port').value = arguments[0]; return null;",
           nlohmann::json::array({link}));
  click(*app, "c_usb");
  ASSERT_TRUE(indicator_shows("on", link + " \xC2\xB7 fw 7g.4")) << device->output();

  // Unplugged: the device and its link go.
  device.reset();
  ASSERT_FALSE(fs::exists(fs::symlink_status(link)));
  ASSERT_TRUE(
      app->wait_until("return !document.getElementById('c_wait').hidden &&"
                      " !document.getElementById('connect').hidden;"))
      << text_of(*app, "c_msg");
  EXPECT_EQ(text_of(*app, "c_waitNote"), "Reconnects when the device is plugged back in");
  EXPECT_TRUE(indicator_shows("off", "Disconnected"));

  // Plugged back in, with other firmware so that the header shows the new device's.
  device = device_on(link, "7g.5");
  ASSERT_TRUE(indicator_shows("on", link + " \xC2\xB7 fw 7g.5")) << text_of(*app, "c_msg") << "\n"
                                                                 << text_of(*app, "log") << "\n"
                                                                 << device->output();
  EXPECT_TRUE(
      app->run("return document.getElementById('connect').hidden &&"
               " document.getElementById('c_wait').hidden;"));
  EXPECT_NE(text_of(*app, "log").find("Reconnected to " + link), std::string::npos)
      << text_of(*app, "log");
}

}  // namespace
}  // namespace velmora::apptest

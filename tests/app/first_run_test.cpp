// The first run as a new user meets it: `make run` (scripts/run.sh with the built programs) as an
// ordinary user shows the connect dialog with the virtual device's port listed and selected, one
// click on "Connect via USB" reaches the live panel, and the WiFi address that the script prints
// connects too. When the tests run as root, the script runs as "nobody" (no capability to bind
// ports below 1024, a home of its own), as a new user would.
//
// WebDriver starts a launcher in place of the application; the launcher runs the script on a
// build directory whose velmora is the automation build, so the driver can see the page. The
// virtual device, the page and the script are the built and checked-in ones, placed in a
// directory of the test's own.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>

#include "app_environment.hpp"
#include "control_page.hpp"

namespace velmora::apptest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Single quotes for the launcher's shell.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class FirstRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-first-run-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp for the first run failed");
    dir_ = tmpl;
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const fs::path build = dir_ / "build";
    fs::create_directories(build / "page");
    // Copies: the checkout may lie where "nobody" cannot reach it, and whatever the script does
    // to its programs (such as granting the bind capability) stays with them.
    fs::copy_file(env("VELMORA_AUTOMATION_BIN"), build / "velmora");
    fs::copy_file(env("VELMORA_SIM_BIN"), build / "velmora-sim");
    fs::copy_file(env("VELMORA_PAGE"), build / "page/index.html");
    fs::create_directories(dir_ / "scripts");
    fs::copy_file(VELMORA_RUN_SCRIPT, dir_ / "scripts/run.sh");
    link_ = (build / "ttyVELMORA").string();
    const fs::path home = dir_ / "home";
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);

    std::string become;
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody) throw std::runtime_error("no user \"nobody\" to run the first run as");
      ran_as_nobody_ = true;
      nobody_uid_ = nobody->pw_uid;
      for (const fs::path& p : {build, home, home / "runtime"}) {
        if (::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
          throw std::runtime_error("chown " + p.string() + " failed");
        }
      }
      become = "setpriv --reuid=" + std::to_string(nobody->pw_uid) +
               " --regid=" + std::to_string(nobody->pw_gid) + " --clear-groups ";
    }
    // The display's cookie, readable by the user the script runs as.
    std::string xauthority;
    if (const char* cookie = std::getenv("XAUTHORITY")) {
      xauthority = (home / "Xauthority").string();
      fs::copy_file(cookie, xauthority);
      if (::geteuid() == 0 &&
          ::chown(xauthority.c_str(), nobody_uid_, static_cast<gid_t>(-1)) != 0) {
        throw std::runtime_error("chown of the display cookie failed");
      }
    }
    log_ = (dir_ / "run.log").string();
    const fs::path launcher = dir_ / "launch";
    std::ofstream(launcher) << "#!/bin/sh\n"
                            << "exec " << become << "env -u DBUS_SESSION_BUS_ADDRESS"
                            << " HOME=" << shell_quoted(home.string())
                            << " XDG_RUNTIME_DIR=" << shell_quoted((home / "runtime").string())
                            << " XDG_DATA_HOME=" << shell_quoted((home / "data").string())
                            << " XDG_CACHE_HOME=" << shell_quoted((home / "cache").string())
                            << " XDG_CONFIG_HOME=" << shell_quoted((home / "config").string())
                            << (xauthority.empty() ? "" : " XAUTHORITY=" + shell_quoted(xauthority))
                            << " " << shell_quoted((dir_ / "scripts/run.sh").string()) << " "
                            << shell_quoted(build.string()) << " \"$@\" >" << shell_quoted(log_)
                            << " 2>&1\n";
    fs::permissions(launcher, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    app = std::make_unique<Session>(AppEnvironment::driver(), launcher.string());
  }

  void TearDown() override {
    app.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string log() const { return read_file(log_); }

  bool indicator_shows(const std::string& state, const std::string& label) {
    return app->wait_until(
        "return document.getElementById('dot').className === " + js("dot " + state) +
        " && document.getElementById('connLabel').textContent === " + js(label) + ";");
  }

  std::unique_ptr<Session> app;
  fs::path dir_;
  std::string link_;
  std::string log_;
  bool ran_as_nobody_ = false;
  uid_t nobody_uid_ = 0;
};

TEST_F(FirstRun, TheVirtualDeviceIsOneClickAwayOverUsbAndTheWifiAddressIsPrinted) {
  // The dialog lists the device's port by its path and has it selected: nobody typed anything.
  ASSERT_TRUE(
      app->wait_until("const s = document.getElementById('c_port');"
                      "return !document.getElementById('connect').hidden && s.value === " +
                      js(link_) + " && s.selectedOptions[0].textContent === " + js(link_) + ";"))
      << app->run("return [...document.getElementById('c_port').options].map((o) => o.value);")
      << "\n"
      << log();
  click(*app, "c_usb");
  ASSERT_TRUE(indicator_shows("on", link_ + " \xC2\xB7 fw 7g.4")) << text_of(*app, "c_msg") << "\n"
                                                                  << log();

  // The script said which address to type for WiFi; as an ordinary user it is a port of its own.
  std::smatch said;
  const std::string out = log();
  ASSERT_TRUE(std::regex_search(out, said, std::regex("or type (\\S+) as the device address")))
      << out;
  const std::string address = said[1];
  EXPECT_TRUE(std::regex_match(address, std::regex("127\\.0\\.0\\.1(:[0-9]+)?"))) << out;
  // "nobody" may not bind ports below 1024 (where the system keeps them privileged) nor give
  // itself the capability: the address names a port of its own.
  if (ran_as_nobody_ &&
      std::stoi(read_file("/proc/sys/net/ipv4/ip_unprivileged_port_start")) > 81) {
    EXPECT_TRUE(std::regex_match(address, std::regex("127\\.0\\.0\\.1:[0-9]{4,5}"))) << out;
    EXPECT_NE(out.find("ports 80/81 need root"), std::string::npos) << out;
  }

  click(*app, "btnDisc");
  ASSERT_TRUE(indicator_shows("off", "Disconnected"));
  app->run("document.getElementById('c_host').value = arguments[0]; return null;",
           json::array({address}));
  click(*app, "c_ws");
  EXPECT_TRUE(indicator_shows("on", address + " \xC2\xB7 fw 7g.4"))
      << text_of(*app, "c_msg") << "\n"
      << out;
  EXPECT_EQ(app->run("return localStorage.getItem('vl.host');"), address);
}

}  // namespace
}  // namespace velmora::apptest

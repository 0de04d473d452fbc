// The main panel of the real application against the virtual device over its pseudo-terminal:
// a mode key and LEARN change the panel only through the device's next status; a knob turned by
// the keyboard sends "SET" and the device's own value follows (the knob keeps it after the
// hold-off, when device values are adopted again).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_environment.hpp"
#include "control_page.hpp"
#include "virtual_device.hpp"

namespace velmora::apptest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Loopback address of this file: the virtual device owns its port 81 there.
constexpr const char* kAddress = "127.0.0.31";

// WebDriver key values (UTF-8 of U+E013, ArrowUp).
const std::string kArrowUp = "\xEE\x80\x93";

class Panel : public App {
 protected:
  void SetUp() override {
    App::SetUp();
    VirtualDeviceOptions options;
    options.bind = kAddress;
    device = std::make_unique<VirtualDevice>(options);
  }
  void TearDown() override {
    App::TearDown();
    device.reset();
  }

  std::string text(const std::string& id) { return text_of(*app, id); }

  // Connected, with the device's seven knobs built and its first status shown.
  void connect_usb() {
    ASSERT_TRUE(velmora::apptest::connect_usb(*app, device->pty_link())) << device->output();
    ASSERT_TRUE(
        app->wait_until("return document.querySelectorAll('#knobs > .knob').length === 7 &&"
                        " document.getElementById('r_cpu').textContent !== '\xE2\x80\x93';"))
        << device->output();
  }

  // A real mouse click in the middle of the element that `selector` names.
  void press(const std::string& selector) {
    const json box = app->run(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];",
        json::array({selector}));
    json steps = json::array();
    steps.push_back({{"type", "pointerMove"}, {"x", box.at(0)}, {"y", box.at(1)}});
    steps.push_back({{"type", "pointerDown"}, {"button", 0}});
    steps.push_back({{"type", "pointerUp"}, {"button", 0}});
    json mouse = {{"type", "pointer"},
                  {"id", "mouse"},
                  {"parameters", {{"pointerType", "mouse"}}},
                  {"actions", steps}};
    app->actions(json::array({mouse}));
  }

  // Waits for the device's next status (the footer's uptime moves on at every one).
  void next_status() {
    const std::string before = text("foot");
    ASSERT_TRUE(app->wait_until(
        "return document.getElementById('foot').textContent !== " + js(before) + ";"))
        << device->output();
  }

  std::unique_ptr<VirtualDevice> device;
};

TEST_F(Panel, ModeKeyAndLearnChangeThePanelThroughTheDevice) {
  ASSERT_NO_FATAL_FAILURE(connect_usb());
  ASSERT_TRUE(
      app->wait_until("return document.getElementById('r_mode').textContent === 'FILTER';"));

  press("[data-mode='N']");
  ASSERT_TRUE(
      app->wait_until("return document.getElementById('r_mode').textContent === 'NOISE ONLY' &&"
                      " document.querySelector('[data-mode=\"N\"]').classList.contains('on') &&"
                      " !document.querySelector('[data-mode=\"F\"]').classList.contains('on');"))
      << device->output();

  press("#k_learn");
  ASSERT_TRUE(
      app->wait_until("return document.getElementById('r_prof').textContent === 'LEARNING' &&"
                      " document.getElementById('k_learn').classList.contains('busy') &&"
                      " document.getElementById('learnTxt').textContent === 'LEARNING';"))
      << device->output();
  // Learning takes the device about 1.6 s; then its status reports the stored profile.
  ASSERT_TRUE(
      app->wait_until("return document.getElementById('r_prof').textContent === 'PRESENT' &&"
                      " !document.getElementById('k_learn').classList.contains('busy');"))
      << device->output();
  EXPECT_EQ(app->run("return [...document.querySelectorAll('#log > .err')].map((e) => "
                     "e.textContent);"),
            json::array());
}

TEST_F(Panel, AKnobTurnedByKeysIsFollowedByTheDevice) {
  ASSERT_NO_FATAL_FAILURE(connect_usb());
  const std::string dial = "document.querySelector('[role=slider][aria-label=\"OUT GAIN\"]')";
  ASSERT_TRUE(app->wait_until("return " + dial + ".getAttribute('aria-valuenow') === '6';"));
  app->run(dial + ".focus(); return null;");
  json keys = json::array();
  for (int i = 0; i < 4; ++i) {
    keys.push_back({{"type", "keyDown"}, {"value", kArrowUp}});
    keys.push_back({{"type", "keyUp"}, {"value", kArrowUp}});
  }
  app->actions(json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", keys}}}));
  ASSERT_TRUE(app->wait_until("return " + dial + ".getAttribute('aria-valuenow') === '8';"));

  // Two statuses later the hold-off is long over: the knob shows the device's value again, so
  // had the device kept 6, the knob would be back at 6.
  ASSERT_NO_FATAL_FAILURE(next_status());
  ASSERT_NO_FATAL_FAILURE(next_status());
  EXPECT_EQ(app->run("return [" + dial + ".getAttribute('aria-valuenow'), " + dial +
                     ".getAttribute('aria-valuetext')];"),
            json::array({"8", "+8 dB"}));
  EXPECT_EQ(app->run("return [...document.querySelectorAll('#log > .err')].map((e) => "
                     "e.textContent);"),
            json::array());
}

}  // namespace
}  // namespace velmora::apptest

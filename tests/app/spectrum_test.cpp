// The spectrum's tools in the real application, connected to the virtual device over its
// pseudo-terminal while it streams: peak hold and the waterfall draw on WebKit's canvas, Freeze
// holds the picture while frames go on arriving, Save image files velmora-spectrum-<date>.png (the
// canvas with a caption line under it) in the run's download folder and the log says where; the
// choices are there again after a restart, the freeze is not.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "app_environment.hpp"
#include "control_page.hpp"
#include "virtual_device.hpp"

namespace velmora::apptest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Loopback address of this file: the virtual device owns its port 81 there.
constexpr const char* kAddress = "127.0.0.47";

// How many pixels of the canvas are within 24 per channel of the colour #rrggbb given as three
// numbers, and opaque enough to be a line rather than a fill.
constexpr const char* kCountLike = R"(
  const cv = document.getElementById('cv');
  const data = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
  let n = 0;
  for (let i = 0; i < data.length; i += 4) {
    const near = [0, 1, 2].every((k) => Math.abs(data[i + k] - arguments[0][k]) <= 24);
    if (near && data[i + 3] > 150) n += 1;
  }
  return n;
)";

// Rows at the top of the plot the waterfall has filled, counted down the column of 2520 Hz (off
// the grid's lines).
constexpr const char* kWaterfallRows = R"(
  const cv = document.getElementById('cv');
  const r = window.devicePixelRatio || 1;
  const x = Math.round(34 * r + (cv.width - 34 * r) * 0.42);
  const column = cv.getContext('2d').getImageData(x, 0, 1, cv.height).data;
  let rows = 0;
  for (let y = 1; y < cv.height && column[y * 4 + 3] === 255; y += 1) rows += 1;
  return rows;
)";

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return v;
}

std::string pressed(Session& app, const std::string& id) {
  return app
      .run("return document.getElementById(arguments[0]).getAttribute('aria-pressed');",
           json::array({id}))
      .get<std::string>();
}

class SpectrumTools : public App {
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

  // Waits until the footer's uptime has moved on: a second of frames has come in meanwhile.
  bool a_second_passes() {
    const std::string foot = text_of(*app, "foot");
    return app->wait_until("return document.getElementById('foot').textContent !== " + js(foot) +
                           ";");
  }

  std::unique_ptr<VirtualDevice> device;
};

TEST_F(SpectrumTools, PeaksWaterfallFreezeAndThePictureOnWebKitsCanvasThenKeptAcrossARestart) {
  ASSERT_TRUE(connect_usb(*app, device->pty_link())) << device->output();
  click(*app, "o_spec");
  click(*app, "s_peak");
  click(*app, "s_water");
  app->run(
      "const s = document.getElementById('s_avg'); s.value = '4';"
      "s.dispatchEvent(new Event('change')); return null;");

  // Frames come in: rows pile up under the top of the plot and the held peaks are drawn.
  ASSERT_TRUE(app->wait_until(std::string("return (() => {") + kWaterfallRows + "})() >= 10;"))
      << app->run(std::string("return (() => {") + kWaterfallRows + "})();");
  const json peak = json::array({0xff, 0xd0, 0x8a});
  EXPECT_GT(app->run(std::string("return (() => {") + kCountLike + "})();", json::array({peak}))
                .get<int>(),
            200);

  // Frozen, the picture stays while the device goes on sending.
  click(*app, "s_freeze");
  EXPECT_EQ(pressed(*app, "s_freeze"), "true");
  ASSERT_TRUE(a_second_passes());
  const std::string frozen =
      app->run("return document.getElementById('cv').toDataURL();").get<std::string>();
  ASSERT_TRUE(a_second_passes());
  EXPECT_EQ(app->run("return document.getElementById('cv').toDataURL();").get<std::string>(),
            frozen);

  // Saved: a PNG of the canvas's size with a 20 CSS px caption line under it.
  click(*app, "s_png");
  ASSERT_TRUE(
      app->wait_until("return document.getElementById('log').lastElementChild"
                      "  ?.textContent.startsWith('Saved to ');"))
      << text_of(*app, "log");
  const fs::path saved =
      app->run("return document.getElementById('log').lastElementChild.textContent.slice(9);")
          .get<std::string>();
  EXPECT_EQ(saved.parent_path(), AppEnvironment::downloads());
  EXPECT_TRUE(std::regex_match(saved.filename().string(),
                               std::regex(R"(velmora-spectrum-\d{4}-\d{2}-\d{2}-\d{6}\.png)")))
      << saved;
  const std::string png = read_file(saved);
  ASSERT_GT(png.size(), 24u) << saved;
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  const json size = app->run(
      "const cv = document.getElementById('cv'); const r = window.devicePixelRatio || 1;"
      "return [cv.width, cv.height + Math.round(20 * r)];");
  EXPECT_EQ(json::array({big_endian(png, 16), big_endian(png, 20)}), size);

  // A second run of the application: the tools as they were left, but not frozen.
  app.reset();
  app = std::make_unique<Session>(AppEnvironment::driver(), env("VELMORA_AUTOMATION_BIN"));
  EXPECT_EQ(pressed(*app, "s_peak"), "true");
  EXPECT_EQ(pressed(*app, "s_water"), "true");
  EXPECT_EQ(pressed(*app, "s_freeze"), "false");
  EXPECT_EQ(app->run("return document.getElementById('s_avg').value;"), "4");
}

}  // namespace
}  // namespace velmora::apptest

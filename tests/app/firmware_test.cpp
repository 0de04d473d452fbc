// The firmware update of the real application against the virtual device over its
// pseudo-terminal: a generated image is checked, sent with the progress bar reaching 100 %,
// and after "Restart now" the device comes back running the new version, which the dialog and
// the header show; "Later" keeps the old version running.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app_environment.hpp"
#include "control_page.hpp"
#include "virtual_device.hpp"

namespace velmora::apptest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Loopback address of this file: the virtual device owns its port 81 there.
constexpr const char* kAddress = "127.0.0.41";
constexpr const char* kOld = "7g.4";
constexpr const char* kNew = "7g.9";

// An ESP32 application image as the device's build makes it: image header (magic 0xE9, chip 0),
// the first segment opening with the application description's magic word, this product's
// version marker, and varied bytes for the rest.
std::vector<std::uint8_t> firmware_image(std::size_t size, const std::string& version) {
  std::vector<std::uint8_t> image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>((i * 131 + 7) >> 3);
  const auto put_le = [&](std::size_t at, std::uint32_t value, int width) {
    for (int k = 0; k < width; ++k) image[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
  };
  image[0] = 0xE9;
  image[1] = 1;               // one segment
  put_le(12, 0, 2);           // chip id: ESP32
  put_le(24, 0x3F400020, 4);  // first segment's load address
  put_le(28, 4096, 4);        // and length
  put_le(32, 0xABCD5432, 4);  // application description
  const std::string marker = "VLFW1:ZELVAN-Velmora:" + version;
  std::copy(marker.begin(), marker.end(), image.begin() + 288);
  image[288 + marker.size()] = 0;
  return image;
}

class Firmware : public App {
 protected:
  void SetUp() override {
    App::SetUp();
    VirtualDeviceOptions options;
    options.bind = kAddress;
    options.extra = {"--fw", kOld, "--reboot-ms", "1500"};
    device = std::make_unique<VirtualDevice>(options);
  }
  void TearDown() override {
    App::TearDown();
    device.reset();
  }

  std::string text(const std::string& id) { return text_of(*app, id); }
  bool shows(const std::string& id, const std::string& wanted) {
    return velmora::apptest::shows(*app, id, wanted);
  }

  void connect_usb() {
    const std::string link = device->pty_link();
    ASSERT_TRUE(velmora::apptest::connect_usb(*app, link)) << device->output();
    ASSERT_TRUE(shows("connLabel", link + " \xC2\xB7 fw " + kOld)) << device->output();
  }

  // A real mouse click in the middle of the element.
  void press(const std::string& id) {
    const json box = app->run(
        "const e = document.getElementById(arguments[0]);"
        "e.scrollIntoView({block: 'center', inline: 'center'});"
        "const r = e.getBoundingClientRect();"
        "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];",
        json::array({id}));
    json steps = json::array();
    steps.push_back({{"type", "pointerMove"}, {"x", box.at(0)}, {"y", box.at(1)}});
    steps.push_back({{"type", "pointerDown"}, {"button", 0}});
    steps.push_back({{"type", "pointerUp"}, {"button", 0}});
    app->actions(json::array({json{{"type", "pointer"},
                                   {"id", "mouse"},
                                   {"parameters", {{"pointerType", "mouse"}}},
                                   {"actions", steps}}}));
  }

  // The file as the system's chooser hands it to the page's file input (the chooser itself is
  // a native dialog that WebDriver does not drive).
  void choose(const std::vector<std::uint8_t>& image, const std::string& name) {
    app->run(
        "const input = document.getElementById('fw_file');"
        "const files = new DataTransfer();"
        "files.items.add(new File([new Uint8Array(arguments[0])], arguments[1],"
        "  {type: 'application/octet-stream'}));"
        "input.files = files.files;"
        "input.dispatchEvent(new Event('change', {bubbles: true})); return null;",
        json::array({json(image), name}));
  }

  // From the connected panel to a written and verified image ("Restart now" / "Later").
  void send_update(std::size_t size) {
    ASSERT_NO_FATAL_FAILURE(connect_usb());
    press("o_fw");
    ASSERT_TRUE(app->wait_until("return !document.getElementById('fw').hidden;"));
    ASSERT_TRUE(shows("fw_cur", std::string("Firmware on the device: ") + kOld));
    choose(firmware_image(size, kNew), "firmware.bin");
    ASSERT_TRUE(shows("fw_msg", "firmware.bin, " + std::to_string(size / 1024) + " KB: firmware " +
                                    kNew + " will replace " + kOld +
                                    ". The filter stops during the update (about 30 s): do not "
                                    "disconnect the cable."))
        << text("fw_msg");
    press("fw_go");
    ASSERT_TRUE(
        app->wait_until("return document.getElementById('fw_msg').textContent === " +
                            js(std::string("Firmware ") + kNew +
                               " written and verified. Restart the device now to start it?") +
                            ";",
                        60s))
        << text("fw_msg") << "\n"
        << device->output();
    EXPECT_EQ(app->run("const fill = document.getElementById('fw_fill');"
                       "return [document.getElementById('fw_bar').hidden, fill.style.width,"
                       " document.getElementById('fw_msg').className,"
                       " document.getElementById('fw_go').textContent,"
                       " document.getElementById('fw_alt').textContent,"
                       " document.getElementById('fw_close').hidden];"),
              json::array({false, "100%", "msg ok", "Restart now", "Later", true}));
    EXPECT_TRUE(app->run("return [...document.querySelectorAll('#log > div')].some((d) =>"
                         " d.textContent === " +
                         js("[app] Firmware update: sending " + std::string(kNew) + " (" +
                            std::to_string(size) + " bytes)") +
                         ");")
                    .get<bool>());
  }

  std::unique_ptr<VirtualDevice> device;
};

TEST_F(Firmware, RestartNowRunsTheNewVersion) {
  ASSERT_NO_FATAL_FAILURE(send_update(192 * 1024));
  press("fw_go");
  ASSERT_TRUE(shows("fw_msg", std::string("Done: the device is running firmware ") + kNew + "."))
      << text("fw_msg") << "\n"
      << device->output();
  EXPECT_EQ(app->run("return document.getElementById('fw_msg').className;"), "msg ok");
  EXPECT_EQ(text("fw_cur"), std::string("Firmware on the device: ") + kNew);
  // The header follows once the restarted device has sent both of its records.
  EXPECT_TRUE(shows("connLabel", device->pty_link() + " \xC2\xB7 fw " + kNew));
  press("fw_close");
  EXPECT_TRUE(app->wait_until("return document.getElementById('fw').hidden;"));
}

TEST_F(Firmware, LaterKeepsTheOldVersionRunning) {
  ASSERT_NO_FATAL_FAILURE(send_update(64 * 1024));
  press("fw_alt");
  ASSERT_TRUE(shows("fw_msg", std::string("The filter is running again with firmware ") + kOld +
                                  ": the new firmware starts at the next power-on."))
      << text("fw_msg") << "\n"
      << device->output();
  EXPECT_EQ(app->run("return [document.getElementById('fw_msg').className,"
                     " document.getElementById('fw_go').hidden,"
                     " document.getElementById('fw_alt').hidden,"
                     " document.getElementById('fw_close').hidden];"),
            json::array({"msg", true, true, false}));
  // The device left its update state: the mode readout shows the mode again.
  EXPECT_TRUE(
      app->wait_until("return document.getElementById('r_mode').textContent !== 'UPDATE';"));
  EXPECT_EQ(text("connLabel"), device->pty_link() + " \xC2\xB7 fw " + kOld);
}

}  // namespace
}  // namespace velmora::apptest

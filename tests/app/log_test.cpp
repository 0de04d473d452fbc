// The message log's Save in the real application, connected to the virtual device over its
// pseudo-terminal: the window files velmora-log-<date>.txt in the run's download folder, headed by
// the device's firmware and the link, each line with its arrival time and the error the device
// reported unasked marked as an error; the log says where the file went.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app_environment.hpp"
#include "control_page.hpp"
#include "virtual_device.hpp"

namespace velmora::apptest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Loopback address of this file: the virtual device owns its port 81 there.
constexpr const char* kAddress = "127.0.0.45";

// The local date as the page writes it (YYYY-MM-DD).
std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

std::vector<std::string> rows_of(const std::string& text) {
  std::vector<std::string> rows;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

class LogSave : public App {
 protected:
  void SetUp() override {
    App::SetUp();
    VirtualDeviceOptions options;
    options.bind = kAddress;
    options.extra = {"--device-error", "300,overheated"};
    device = std::make_unique<VirtualDevice>(options);
  }
  void TearDown() override {
    App::TearDown();
    device.reset();
  }

  std::unique_ptr<VirtualDevice> device;
};

TEST_F(LogSave, SavesTheLogWithFirmwareLinkTimesAndErrorMarksInTheDownloadFolder) {
  ASSERT_TRUE(connect_usb(*app, device->pty_link())) << device->output();
  ASSERT_TRUE(
      app->wait_until("return [...document.querySelectorAll('#log > .err')]"
                      "  .some((e) => e.textContent === 'Device: overheated');"))
      << text_of(*app, "log") << device->output();

  const std::string date_before = today();
  click(*app, "logSave");
  ASSERT_TRUE(
      app->wait_until("return document.getElementById('log').lastElementChild"
                      "  ?.textContent.startsWith('Saved to ');"))
      << text_of(*app, "log");
  const std::string date_after = today();
  const fs::path saved =
      app->run("return document.getElementById('log').lastElementChild.textContent.slice(9);")
          .get<std::string>();

  // Named after the day of the save (either side of a midnight that fell during it).
  EXPECT_EQ(saved.parent_path(), AppEnvironment::downloads());
  const std::string name = saved.filename().string();
  EXPECT_TRUE(name == "velmora-log-" + date_before + ".txt" ||
              name == "velmora-log-" + date_after + ".txt")
      << name;

  const std::string text = read_file(saved);
  ASSERT_FALSE(text.empty()) << saved;
  EXPECT_EQ(text.back(), '\n');
  const auto rows = rows_of(text);
  ASSERT_GE(rows.size(), 2u) << text;
  const std::regex header(
      "Velmora device messages, saved \\d{4}-\\d{2}-\\d{2} "
      "\\d{2}:\\d{2}:\\d{2}\\.\\d{3}; firmware 7g\\.4; connection USB " +
      std::regex_replace(device->pty_link(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"));
  EXPECT_TRUE(std::regex_match(rows[0], header)) << rows[0];
  const std::regex timed(R"(\d{2}:\d{2}:\d{2}\.\d{3} .+)");
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_TRUE(std::regex_match(rows[i], timed)) << "row " << i << ": " << rows[i];
  }
  // The error the device sent unasked carries its mark in the file, as it does on screen.
  EXPECT_NE(text.find(" \xE2\x9C\x96 Device: overheated\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace velmora::apptest

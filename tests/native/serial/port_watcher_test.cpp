// The port watcher on a real folder: a port named with --port that is made the way the virtual
// device makes its link (symlink, then rename into place) is reported each time it appears; its
// going is reported only when the list then differs; a folder that cannot be watched is logged
// and the rest still works.

#include "serial/port_watcher.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::serial {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the watcher says and what it asks of the system, for the test to wait on.
class Seen {
 public:
  void reported(json ports) {
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(ports));
    changed_.notify_all();
  }
  void logged(std::string_view line) {
    std::lock_guard lock(mutex_);
    log_.emplace_back(line);
  }
  std::vector<PortDescription> listed() {
    std::lock_guard lock(mutex_);
    ++listings_;
    changed_.notify_all();
    return system_ports_;
  }
  void set_system_ports(std::vector<PortDescription> ports) {
    std::lock_guard lock(mutex_);
    system_ports_ = std::move(ports);
  }

  // Waits (generous deadline: a failing test, not a timing check) until `count` reports came.
  std::vector<json> reports(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return reports_.size() >= count; });
    return reports_;
  }
  // Waits until the watcher has read the list `count` times in all.
  bool listings(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return listings_ >= count; });
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> reports_;
  std::vector<std::string> log_;
  std::vector<PortDescription> system_ports_;
  int listings_ = 0;
};

class PortWatcherTest : public ::testing::Test {
 protected:
  PortWatcherTest() {
    char dir[] = "/tmp/velmora-watch-XXXXXX";
    if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp");
    folder_ = dir;
    target_ = folder_ / "device";
    fs::create_directory(target_);
  }
  ~PortWatcherTest() override {
    watcher_.reset();
    fs::remove_all(folder_);
  }

  void watch(std::vector<std::string> named) {
    ports_ =
        std::make_unique<AllowedPorts>(std::move(named), false, [this] { return seen_.listed(); });
    watcher_ = std::make_unique<PortWatcher>(
        *ports_, [this](json ports) { seen_.reported(std::move(ports)); },
        [this](std::string_view line) { seen_.logged(line); });
  }

  // As the virtual device links its pty: a temporary symlink renamed over the name.
  void link_into_place(const fs::path& link) {
    const fs::path tmp = link.string() + ".new";
    fs::create_symlink(target_, tmp);
    fs::rename(tmp, link);
  }

  static json named_entry(const std::string& path) {
    return json{{"name", path}, {"label", path}, {"usb", false}};
  }

  fs::path folder_;
  fs::path target_;
  Seen seen_;
  std::unique_ptr<AllowedPorts> ports_;
  std::unique_ptr<PortWatcher> watcher_;
};

TEST_F(PortWatcherTest, ANamedPortIsReportedEachTimeItAppears) {
  const std::string link = (folder_ / "ttyVELMORA").string();
  watch({link});
  const json list = json::array({named_entry(link)});

  // The list is the one of the start (named ports are listed while missing): told all the same.
  link_into_place(link);
  EXPECT_EQ(seen_.reports(1), std::vector<json>({list}));

  // Gone: the list holds the named port all the same, so there is nothing new to tell. The
  // system's ports change only once the watcher has looked, so a report of the going would
  // still hold the old list.
  fs::remove(link);
  ASSERT_TRUE(seen_.listings(3));
  seen_.set_system_ports({{"/dev/ttyS0", PortType::unknown, 0, 0, {}, {}}});

  // Back: told, even if the list had been the same, since the page waits for exactly this.
  link_into_place(link);
  ASSERT_TRUE(seen_.listings(4));
  EXPECT_EQ(seen_.reports(2),
            std::vector<json>({list, json::array({named_entry(link), named_entry("/dev/ttyS0")})}));
}

TEST_F(PortWatcherTest, ANamedPortThatGoesIsReportedWhenTheListDiffers) {
  seen_.set_system_ports({{"/dev/ttyS0", PortType::unknown, 0, 0, {}, {}}});
  const std::string link = (folder_ / "ttyVELMORA").string();
  watch({link});
  link_into_place(link);
  ASSERT_EQ(seen_.reports(1).size(), 1u);

  // An adapter was plugged meanwhile; then the named port goes.
  seen_.set_system_ports({{"/dev/ttyS0", PortType::unknown, 0, 0, {}, {}},
                          {"/dev/ttyUSB0", PortType::usb, 0x10c4, 0xea60, {}, "CP2102"}});
  fs::remove(link);
  const auto reports = seen_.reports(2);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], json::array({named_entry(link), named_entry("/dev/ttyS0"),
                                     json{{"name", "/dev/ttyUSB0"},
                                          {"label", "/dev/ttyUSB0 \u2013 CP2102"},
                                          {"usb", true}}}));
}

TEST_F(PortWatcherTest, AFolderThatCannotBeWatchedIsLoggedAndTheOthersStillAre) {
  const std::string missing = (folder_ / "absent" / "ttyGONE").string();
  const std::string link = (folder_ / "ttyVELMORA").string();
  watch({missing, link});
  const auto log = seen_.log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "velmora: --port " + missing + " is not watched (" +
                          (folder_ / "absent").string() + ": No such file or directory)"),
            log.end())
      << ::testing::PrintToString(log);

  link_into_place(link);
  EXPECT_EQ(seen_.reports(1),
            std::vector<json>({json::array({named_entry(missing), named_entry(link)})}));
}

}  // namespace
}  // namespace velmora::serial

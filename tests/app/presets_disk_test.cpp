// Presets on a full disk, in the real application: the web engine accepts local-storage writes
// into memory and loses them later when its disk is full, so the page asks the shell about the
// disk. A small tmpfs is the application's data folder (XDG_DATA_HOME): an import that does not
// fit says so, the list stays in the window, and once there is room the next change keeps
// everything across a restart; a start on a full disk touches nothing stored.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app_environment.hpp"
#include "control_page.hpp"

namespace velmora::apptest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kDiskFull = "Presets could not be saved: the disk is full";

// A presets file of `count` presets named "<prefix> N", each with 100 values under 64-character
// ids: about 8 KB of stored text a preset.
std::string presets_file(const std::string& prefix, int count) {
  json presets = json::array();
  for (int i = 1; i <= count; ++i) {
    json values = json::object();
    for (int k = 0; k < 100; ++k) {
      auto id = std::to_string(k);
      values[std::string(64 - id.size(), 'k') + id] = k;
    }
    presets.push_back({{"name", prefix + " " + std::to_string(i)},
                       {"savedAt", "2026-12-14T20:15:00.000Z"},
                       {"fw", "7g.4"},
                       {"values", values}});
  }
  return json({{"version", 1}, {"presets", presets}}).dump();
}

std::uint64_t free_bytes(const fs::path& dir) {
  struct statvfs s {};
  if (statvfs(dir.c_str(), &s) != 0) throw std::runtime_error("statvfs " + dir.string());
  return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

class PresetsOnAFullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = env("XDG_DATA_HOME");
    fs::create_directories(data_);
    if (mount("tmpfs", data_.c_str(), "tmpfs", 0, "size=2m") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs as the data folder here (needs root or "
                      "CAP_SYS_ADMIN): the full-disk test did not run";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(data_.c_str(), MNT_DETACH);
  }

  std::unique_ptr<Session> start() {
    auto app = std::make_unique<Session>(AppEnvironment::driver(), env("VELMORA_AUTOMATION_BIN"));
    app->run("localStorage.setItem('vl.lang', 'en'); return null;");
    return app;
  }

  // Fills the data folder's disk until `leave` bytes are free.
  void fill(std::uint64_t leave) {
    std::ofstream filler(data_ / "filler", std::ios::binary | std::ios::app);
    const std::string block(4096, 'x');
    while (free_bytes(data_) > leave + block.size() && filler.write(block.data(), block.size()))
      filler.flush();
  }

  // The file as the system's chooser hands it to the page's import input.
  static void import(Session& app, const std::string& text, const std::string& name) {
    app.run(
        "const input = document.getElementById('p_import');"
        "const files = new DataTransfer();"
        "files.items.add(new File([arguments[0]], arguments[1], {type: 'application/json'}));"
        "input.files = files.files;"
        "input.dispatchEvent(new Event('change', {bubbles: true})); return null;",
        json::array({text, name}));
  }

  // Waits until no process holds a file of the data folder open: an application that has closed
  // its window may still be writing local storage out.
  void released() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (auto file = held(); !file.empty(); file = held()) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("the data folder is still held open: " + file);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The first open file of the data folder as "<pid> <path>", or "". Processes come and go while
  // they are listed: every step takes an error code instead of throwing.
  std::string held() const {
    std::error_code ec;
    for (fs::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
      std::error_code fd_ec;
      for (fs::directory_iterator fd(proc->path() / "fd", fd_ec); !fd_ec && fd != end;
           fd.increment(fd_ec)) {
        std::error_code link_ec;
        const auto target = fs::read_symlink(fd->path(), link_ec).string();
        if (!link_ec && target.starts_with(data_.string()))
          return proc->path().filename().string() + " " + target;
      }
    }
    return {};
  }

  // The page's disk check of its latest write has been answered: the shell answers commands in
  // the order they came, so once one of the test's own is answered, the page's is too.
  static void checked(Session& app) {
    app.await("return await window.__VELMORA_IPC__.invoke('storage_measure', {});");
  }

  static json names(Session& app) {
    return app.run(
        "return [...document.getElementById('p_list').options].filter((o) => o.value !== '')"
        "  .map((o) => o.value);");
  }

  static int log_lines_with(Session& app, const std::string& text) {
    return app
        .run(
            "return [...document.getElementById('log').children]"
            "  .filter((l) => l.textContent.includes(arguments[0])).length;",
            json::array({text}))
        .get<int>();
  }

  fs::path data_;
  bool mounted_ = false;
};

TEST_F(PresetsOnAFullDisk, SaysSoKeepsTheListAndKeepsItAllOnceThereIsRoom) {
  // A first run makes the engine's folders while there is room.
  json twenty = json::array();
  for (int i = 1; i <= 20; ++i) twenty.push_back("Night " + std::to_string(i));
  {
    // The disk fills while the window is open (a start on a full disk is the test below).
    auto app = start();
    fill(64 * 1024);
    import(*app, presets_file("Night", 20), "night.json");
    const std::string summary =
        "Import of night.json: added 20, replaced 0, kept as they were 0, refused 0.";
    ASSERT_TRUE(app->wait_until("return document.getElementById('p_msg').textContent === " +
                                js(summary + " " + kDiskFull) + ";"))
        << text_of(*app, "p_msg");
    EXPECT_EQ(log_lines_with(*app, kDiskFull), 1);
    // Nothing is lost from the window.
    EXPECT_EQ(names(*app), twenty);

    // Room again: the next change writes the whole list.
    fs::remove(data_ / "filler");
    import(*app, presets_file("Day", 1), "day.json");
    ASSERT_TRUE(shows(*app, "p_msg",
                      "Import of day.json: added 1, replaced 0, kept as they were 0, refused 0."));
    EXPECT_EQ(log_lines_with(*app, kDiskFull), 1);
  }
  auto app = start();
  twenty.push_back("Day 1");
  EXPECT_EQ(names(*app), twenty);
}

// Every change on a full disk fails, but the user hears of it once; after a change that was kept,
// the next failure is told again.
TEST_F(PresetsOnAFullDisk, TellsItOnceUntilAChangeIsKept) {
  auto app = start();
  import(*app, presets_file("Night", 20), "night.json");
  ASSERT_TRUE(shows(*app, "p_msg",
                    "Import of night.json: added 20, replaced 0, kept as they were 0, refused 0."));
  const auto remove = [&](int n) {
    const auto name = "Night " + std::to_string(n);
    app->run(
        "const list = document.getElementById('p_list'); list.value = arguments[0];"
        "list.dispatchEvent(new Event('change', {bubbles: true})); return null;",
        json::array({name}));
    click(*app, "p_delete");
    ASSERT_TRUE(app->wait_until("return !document.getElementById('ask').hidden;"));
    click(*app, "ask_yes");
    ASSERT_TRUE(
        app->wait_until("return !document.getElementById('p_list').querySelector('option[value=\"" +
                        name + "\"]');"));
    checked(*app);
  };
  fill(64 * 1024);
  remove(1);
  ASSERT_TRUE(shows(*app, "p_msg", kDiskFull));
  remove(2);
  ASSERT_TRUE(shows(*app, "p_msg", "Deleted “Night 2”."));
  EXPECT_EQ(log_lines_with(*app, kDiskFull), 1);

  fs::remove(data_ / "filler");
  remove(3);
  ASSERT_TRUE(shows(*app, "p_msg", "Deleted “Night 3”."));
  fill(64 * 1024);
  remove(4);
  ASSERT_TRUE(shows(*app, "p_msg", kDiskFull));
  EXPECT_EQ(log_lines_with(*app, kDiskFull), 2);
  EXPECT_EQ(names(*app).size(), 16u);
}

// Opened on a full disk the engine can lose local storage (measured without this guard: the stored
// text read as empty in 2 starts of 4, and in 1 was gone even after the disk was freed): such a
// run leaves the stored list alone and says the disk is full, and the next start with room finds
// every preset.
TEST_F(PresetsOnAFullDisk, AStartOnAFullDiskLeavesTheStoredListAlone) {
  {
    auto app = start();
    import(*app, presets_file("Night", 3), "night.json");
    ASSERT_TRUE(
        shows(*app, "p_msg",
              "Import of night.json: added 3, replaced 0, kept as they were 0, refused 0."));
  }
  released();
  fill(0);
  for (int run = 0; run < 3; ++run) {
    auto app = start();
    ASSERT_TRUE(shows(*app, "p_msg", kDiskFull));
    EXPECT_EQ(log_lines_with(*app, kDiskFull), 1);
  }
  fs::remove(data_ / "filler");
  auto app = start();
  EXPECT_EQ(names(*app), json::array({"Night 1", "Night 2", "Night 3"}));
}

}  // namespace
}  // namespace velmora::apptest

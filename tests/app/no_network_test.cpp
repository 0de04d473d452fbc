// The window makes no connection to anything: a click on a link to another site resolves no name
// and opens no socket in any of the application's processes (seen with strace), and when the
// network filter cannot be made (its cache disk is full) the user is told once in the log, while
// the window still refuses to leave its page.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app_environment.hpp"

namespace velmora::apptest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Clicks a link the page did not mean to follow, as an injected or mistaken one would be.
void click_link(Session& app, const std::string& href) {
  app.run(
      "const a = document.createElement('a'); a.href = arguments[0];"
      "document.body.append(a); a.click(); a.remove(); return null;",
      json::array({href}));
}

bool has_strace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// The automation build run under `strace -f`, every process of the tree traced to `log`.
class Traced : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_strace()) GTEST_SKIP() << "strace is not installed (scripts/deps.sh installs it)";
    char dir[] = "/tmp/velmora-trace-XXXXXX";
    dir_ = mkdtemp(dir);
    log_ = dir_ / "trace.log";
    const auto wrapper = dir_ / "velmora-traced";
    std::ofstream(wrapper) << "#!/bin/sh\nexec strace -f -ttt -e trace=network -o '"
                           << log_.string() << "' '" << env("VELMORA_AUTOMATION_BIN")
                           << "' \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    app = std::make_unique<Session>(AppEnvironment::driver(), wrapper.string());
    ASSERT_EQ(app->await("window.saved = [];"
                         "await window.__VELMORA_IPC__.listen('download-done',"
                         "  (p) => window.saved.push(p));"),
              json({{"ok", nullptr}}));
  }
  void TearDown() override {
    app.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The trace, once the window has closed and the application's own process has ended (strace
  // writes "<pid> ... +++ exited with ..." for it).
  std::vector<std::string> finished_trace() {
    app.reset();
    std::vector<std::string> lines;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      lines.clear();
      std::ifstream in(log_);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (!lines.empty()) {
        const auto root = lines.front().substr(0, lines.front().find(' ') + 1);
        for (const auto& line : lines)
          if (line.starts_with(root) && line.find("+++ exited with") != std::string::npos)
            return lines;
      }
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the traced application did not end";
    return lines;
  }

  std::unique_ptr<Session> app;
  fs::path dir_, log_;
};

TEST_F(Traced, AClickOnALinkToAnotherSiteMakesNoNetworkCall) {
  const double clicked =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  click_link(*app, "http://example.invalid/");
  click_link(*app, "http://127.0.0.1:9/");
  // The network process has taken later work since: a file saved through it, reported.
  app->run(
      "const a = document.createElement('a');"
      "a.href = URL.createObjectURL(new Blob(['after the clicks']));"
      "a.download = 'after.txt'; document.body.append(a); a.click(); a.remove(); return null;");
  ASSERT_TRUE(app->wait_until("return window.saved.length === 1;"));
  EXPECT_EQ(app->url(), "velmora://localhost/index.html");

  // "<pid>  <seconds.micro> socket(AF_INET, ..." or "... connect(N, {sa_family=AF_INET6, ...".
  static const std::regex inet(
      R"(^\d+\s+(\d+\.\d+)\s.*(socket\(AF_INET6?,|connect\(\d+, \{sa_family=AF_INET6?,))");
  std::vector<std::string> calls;
  for (const auto& line : finished_trace()) {
    std::smatch m;
    if (std::regex_search(line, m, inet) && std::stod(m[1]) >= clicked) calls.push_back(line);
  }
  EXPECT_TRUE(calls.empty()) << calls.size() << " network calls after the clicks, the first:\n"
                             << calls.front();
}

// The engine's store of compiled filters on a cache disk that is full.
class FullCacheDisk : public App {
 protected:
  void SetUp() override {
    store_ = fs::path(env("XDG_CACHE_HOME")) / "com.esp32velmora.app" / "content-filters";
    fs::create_directories(store_);
    if (mount("tmpfs", store_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k,mode=0700") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs as the filter store (" << std::strerror(errno)
                   << "); the full-disk test needs root";
    mounted_ = true;
    std::ofstream(store_ / "filler.bin", std::ios::binary) << std::string(64 * 1024, 'f');
    App::SetUp();
  }
  void TearDown() override {
    App::TearDown();
    if (mounted_) umount2(store_.c_str(), MNT_DETACH);
  }

 private:
  fs::path store_;
  bool mounted_ = false;
};

TEST_F(FullCacheDisk, TheUserIsToldOnceAndTheWindowStillStaysOnItsPage) {
  const std::string told = "The window's network block could not be prepared (";
  const auto log_text = "document.getElementById('log').textContent";
  ASSERT_TRUE(
      app->wait_until(std::string("return ") + log_text + ".includes(" + json(told).dump() + ");"));
  const auto log = app->run(std::string("return ") + log_text + ";").get<std::string>();
  EXPECT_EQ(log.find(told), log.rfind(told)) << log;
  EXPECT_NE(log.find("no space left on the disk", log.find(told)), std::string::npos) << log;

  // The navigation rules still hold without the filter.
  app->run("window.sameDocument = true; return null;");
  click_link(*app, "https://example.invalid/");
  app->run("location.href = 'velmora://localhost/other.html'; return null;");
  EXPECT_EQ(app->await("return (await window.__VELMORA_IPC__.invoke('serial_list')).length >= 0;"),
            json({{"ok", true}}));
  EXPECT_EQ(app->run("return [window.sameDocument, location.href];"),
            json::array({true, "velmora://localhost/index.html"}));
}

}  // namespace
}  // namespace velmora::apptest

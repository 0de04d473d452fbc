// Files out of the window: the page saves data it made as a clicked <a download> of a blob: URL
// (as page/src/download.ts does), and the real application files it in the run's download folder
// without ever replacing a file, and tells the page where it went.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "app_environment.hpp"

namespace velmora::apptest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class Downloads : public App {
 protected:
  void SetUp() override {
    // The application makes the folder itself when it is missing.
    fs::remove_all(AppEnvironment::downloads());
    App::SetUp();
    ASSERT_EQ(app->await("window.saved = [];"
                         "await window.__VELMORA_IPC__.listen('download-done',"
                         "  (p) => window.saved.push(p));"
                         "window.sameDocument = true;"),
              json({{"ok", nullptr}}));
  }

  // Clicks a hidden <a download=name> of `href`, or of a blob: URL of `text` when `href` is empty,
  // and takes the link and the URL away at once, as the page does.
  void save(const std::string& name, const std::string& text, const std::string& href = "") {
    app->run(
        "const [name, text, href] = arguments;"
        "const url = href || URL.createObjectURL(new Blob([text], {type: 'application/json'}));"
        "const a = document.createElement('a');"
        "a.href = url; a.download = name; a.hidden = true;"
        "document.body.append(a); a.click(); a.remove();"
        "if (!href) setTimeout(() => URL.revokeObjectURL(url), 0);"
        "return null;",
        json::array({name, text, href}));
  }

  // The n-th "download-done" payload the page received (1-based), or null when none came.
  json report(int n) {
    if (!app->wait_until("return window.saved.length >= " + std::to_string(n) + ";"))
      return nullptr;
    return app->run("return window.saved[arguments[0]];", json::array({n - 1}));
  }

  static std::set<std::string> files() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(AppEnvironment::downloads()))
      names.insert(entry.path().filename().string());
    return names;
  }
};

TEST_F(Downloads, SavesInTheDownloadFolderUnderAFreeNameAndTellsThePage) {
  const auto folder = AppEnvironment::downloads();
  const std::string first = "{\"preset\": \"Café ✓\", \"gain\": -3.5}\n";
  const std::string second = "{\"preset\": \"second\"}\n";

  save("velmora-test.json", first);
  ASSERT_EQ(report(1), json({{"name", "velmora-test.json"},
                             {"path", (folder / "velmora-test.json").string()}}));
  EXPECT_EQ(read_file(folder / "velmora-test.json"), first);

  // The same name again: a numbered copy beside it, the first file untouched.
  save("velmora-test.json", second);
  EXPECT_EQ(report(2), json({{"name", "velmora-test.json"},
                             {"path", (folder / "velmora-test (1).json").string()}}));
  EXPECT_EQ(read_file(folder / "velmora-test.json"), first);
  EXPECT_EQ(read_file(folder / "velmora-test (1).json"), second);

  // A name that tries to leave the folder or hide the file still lands in it, visibly.
  save("../.escape.json", "x");
  const auto escaped = report(3);
  ASSERT_TRUE(escaped.contains("path")) << escaped;
  const fs::path escaped_path = escaped["path"].get<std::string>();
  EXPECT_EQ(escaped_path.parent_path(), folder);
  EXPECT_NE(escaped_path.filename().string().front(), '.');
  EXPECT_EQ(read_file(escaped_path), "x");

  // A link to data the page did not make as a blob is not saved; the next save is report 4.
  save("from-data.json", "", "data:application/json,%7B%7D");
  save("after.json", "y");
  EXPECT_EQ(report(4), json({{"name", "after.json"}, {"path", (folder / "after.json").string()}}));
  EXPECT_EQ(files(), (std::set<std::string>{"velmora-test.json", "velmora-test (1).json",
                                            escaped_path.filename().string(), "after.json"}));

  // Every save left the page where it was, and nothing was written outside the folder.
  EXPECT_EQ(app->run("return [window.sameDocument, location.href, window.saved.length];"),
            json::array({true, "velmora://localhost/index.html", 4}));
  EXPECT_FALSE(fs::exists(folder.parent_path() / ".escape.json"));
  EXPECT_FALSE(fs::exists(folder.parent_path() / "Downloads"));
}

// A download folder that cannot be made fails the save with the step named, reported once; the
// next save, once the folder can be made, is saved as usual.
TEST_F(Downloads, AFolderThatCannotBeMadeIsReportedOnce) {
  const auto folder = AppEnvironment::downloads();
  std::ofstream(folder) << "a file where the folder should be";
  save("blocked.json", "x");
  const auto failed = report(1);
  ASSERT_TRUE(failed.contains("error")) << failed;
  EXPECT_EQ(failed["name"], "blocked.json");
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("create the download folder " +
                                                             folder.string() + ": "))
      << failed;

  fs::remove(folder);
  save("blocked.json", "y");
  EXPECT_EQ(report(2),
            json({{"name", "blocked.json"}, {"path", (folder / "blocked.json").string()}}));
  EXPECT_EQ(app->run("return window.saved.length;"), 2);
  EXPECT_EQ(read_file(folder / "blocked.json"), "y");
}

// The download folder on a small disk of its own (a 256 KiB tmpfs), so it can be filled.
class FullDisk : public Downloads {
 protected:
  void SetUp() override {
    Downloads::SetUp();
    if (HasFatalFailure()) return;
    const auto folder = AppEnvironment::downloads();
    fs::create_directories(folder);
    if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs as the download folder (" << std::strerror(errno)
                   << "); the full-disk test needs root";
    mounted_ = true;
  }
  void TearDown() override {
    Downloads::TearDown();
    if (mounted_) umount2(AppEnvironment::downloads().c_str(), MNT_DETACH);
  }

 private:
  bool mounted_ = false;
};

TEST_F(FullDisk, SaysTheDiskIsFullLeavesNoPartialFileAndSavesOnceThereIsRoom) {
  const auto folder = AppEnvironment::downloads();
  // Room for 56 KiB at most: the 100 KB file cannot fit.
  std::ofstream(folder / "filler.bin", std::ios::binary) << std::string(200 * 1024, 'f');
  const std::string text(100 * 1000, 'x');

  save("big.json", text);
  const auto failed = report(1);
  ASSERT_TRUE(failed.contains("error")) << failed;
  EXPECT_EQ(failed["name"], "big.json");
  const auto error = failed["error"].get<std::string>();
  EXPECT_TRUE(error.starts_with("save big.json")) << error;
  EXPECT_TRUE(error.ends_with(": no space left on the disk")) << error;
  EXPECT_EQ(files(), std::set<std::string>{"filler.bin"});

  fs::remove(folder / "filler.bin");
  save("big.json", text);
  EXPECT_EQ(report(2), json({{"name", "big.json"}, {"path", (folder / "big.json").string()}}));
  EXPECT_EQ(read_file(folder / "big.json"), text);
  EXPECT_EQ(files(), std::set<std::string>{"big.json"});
  EXPECT_EQ(app->run("return window.saved.length;"), 2);
}

}  // namespace
}  // namespace velmora::apptest

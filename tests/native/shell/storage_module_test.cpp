// The "storage" module: the data folder chosen as the web engine chooses it, and the free space
// of the disk under a folder the engine has not made yet.
#include "storage/storage_module.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>

namespace velmora::storage {
namespace {

using nlohmann::ordered_json;

struct FolderCase {
  const char* name;
  const char* xdg;
  const char* home;
  const char* folder;
};

class DataFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(DataFolder, FollowsTheUsersDataFolder) {
  const auto& c = GetParam();
  EXPECT_EQ(data_folder(c.xdg, c.home, "com.example.app"), std::filesystem::path(c.folder));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataFolder,
    ::testing::Values(FolderCase{"set", "/d", "/h", "/d/com.example.app"},
                      FolderCase{"empty", "", "/h", "/h/.local/share/com.example.app"},
                      FolderCase{"unset", nullptr, "/h", "/h/.local/share/com.example.app"}),
    [](const auto& info) { return std::string(info.param.name); });

// A small tmpfs, so that the free space is known and can be used up; skipped where the test
// may not mount one.
class SmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/velmora-storage-XXXXXX";
    root_ = mkdtemp(dir);
    if (mount("tmpfs", root_.c_str(), "tmpfs", 0, "size=256k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN)";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(root_.c_str(), MNT_DETACH);
    std::filesystem::remove_all(root_);
  }
  ordered_json measure(const std::filesystem::path& folder) {
    StorageModule module(folder, true);
    ordered_json answer;
    shell::Responder done([&](bool ok, ordered_json value) {
      answer = {{ok ? "ok" : "err", value}};
    });
    module.invoke("storage_measure", ordered_json::object(), done);
    return answer;
  }
  std::filesystem::path root_;
  bool mounted_ = false;
};

TEST_F(SmallDisk, MeasuresTheDiskUnderAFolderNotMadeYetAndSeesItFill) {
  const auto folder = root_ / "com.example.app" / "localstorage";
  EXPECT_EQ(measure(folder), ordered_json({{"ok", {{"free", 256 * 1024}, {"kept", true}}}}));
  EXPECT_TRUE(room_to_open(folder));
  {
    std::ofstream filler(root_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size()).flush()) {
    }
  }
  EXPECT_EQ(measure(folder), ordered_json({{"ok", {{"free", 0}, {"kept", true}}}}));
  EXPECT_FALSE(room_to_open(folder));
}

}  // namespace
}  // namespace velmora::storage

// Where a download is written and how it reaches the download folder, on real files: never
// through a link, never over a file that is there, nothing left behind.

#include "shell/download_files.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// A download folder and, beside it, a folder standing for everything outside it.
class DownloadSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/velmora-downloads-XXXXXX";
    root_ = mkdtemp(dir);
    folder_ = root_ / "saved files";
    outside_ = root_ / "outside";
    fs::create_directories(folder_);
    fs::create_directories(outside_);
    write(outside_ / "precious.txt", "precious");
  }
  void TearDown() override { fs::remove_all(root_); }

  // What the engine does: writes the file at the path it was given.
  static std::string save(const std::string& name, const std::string& text,
                          const fs::path& folder) {
    DownloadSpace space(folder);
    write(space.private_path(name), text);
    return space.place(name);
  }

  fs::path root_, folder_, outside_;
};

TEST(FileErrorText, AFullDiskIsSaidPlainly) {
  EXPECT_EQ(file_error_text(ENOSPC), "no space left on the disk");
  EXPECT_EQ(file_error_text(EDQUOT), "no space left on the disk");
  EXPECT_EQ(file_error_text(EACCES), "Permission denied");
}

// Whatever stands at a name already, the file goes to the next free name and it stays as it was.
TEST_F(DownloadSpaceTest, PlacesUnderTheFirstFreeNameAndTouchesNothingThere) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& at, const fs::path& outside);
  };
  const Case cases[] = {
      {"a file", [](const fs::path& at, const fs::path&) { write(at, "old"); }},
      {"a link to a file outside",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_symlink(outside / "precious.txt", at);
       }},
      {"a link to nothing outside",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_symlink(outside / "new.txt", at);
       }},
      {"a link to the folder outside",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_directory_symlink(outside, at);
       }},
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    c.make(folder_ / "a.json", outside_);
    c.make(folder_ / "a (1).json", outside_);

    EXPECT_EQ(save("a.json", "new", folder_), (folder_ / "a (2).json").string());
    EXPECT_EQ(read(folder_ / "a (2).json"), "new");
    EXPECT_EQ(entries(folder_), (std::set<std::string>{"a.json", "a (1).json", "a (2).json"}));
    EXPECT_EQ(entries(outside_), std::set<std::string>{"precious.txt"});
    EXPECT_EQ(read(outside_ / "precious.txt"), "precious");
  }
}

TEST_F(DownloadSpaceTest, LeavesNothingBehindWhenTheDownloadEndsWithoutAFile) {
  {
    DownloadSpace space(folder_);
    write(space.private_path("half.json"), "half of it");
    EXPECT_EQ(fs::path(space.private_path("half.json")).parent_path().parent_path(), folder_);
    EXPECT_EQ(
        fs::status(fs::path(space.private_path("x")).parent_path()).permissions() & fs::perms::all,
        fs::perms::owner_all);
  }
  EXPECT_TRUE(entries(folder_).empty());

  DownloadSpace space(folder_);
  try {
    space.place("never-written.json");
    ADD_FAILURE() << "placed a file that was never written";
  } catch (const DownloadError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("find the written file never-written.json: "))
        << e.what();
  }
}

TEST_F(DownloadSpaceTest, ADownloadFolderThatIsALinkIsFollowedOnceToItsPlace) {
  const auto real = root_ / "real downloads";
  fs::create_directories(real);
  fs::create_directory_symlink(real, root_ / "linked");
  EXPECT_EQ(save("a.json", "x", root_ / "linked"), (real / "a.json").string());
  EXPECT_EQ(entries(real), std::set<std::string>{"a.json"});

  try {
    DownloadSpace space(root_ / "missing");
    ADD_FAILURE() << "opened a folder that does not exist";
  } catch (const DownloadError& e) {
    EXPECT_EQ(std::string(e.what()), "open the download folder " + (root_ / "missing").string() +
                                         ": No such file or directory");
  }
}

// Another program swaps links in and out at every name a save may take while saves run: no file
// may ever appear outside the folder, none there may be overwritten, and every save still lands
// in the folder as a plain file of its own.
TEST_F(DownloadSpaceTest, ALinkSwappedInAtAnyMomentIsNeverFollowed) {
  std::vector<fs::path> candidates;
  for (const char* name : {"a.json", "a (1).json", "a (2).json", "a (3).json"})
    candidates.push_back(folder_ / name);
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread racer([&] {
    const fs::path targets[] = {outside_ / "precious.txt", outside_ / "new.txt", outside_};
    for (long round = 0; !stop; ++round) {
      for (const auto& at : candidates) {
        const auto& target = targets[round % 3];
        // A name a save holds already is left alone; only an empty one gets a link.
        if (symlink(target.c_str(), at.c_str()) == 0) {
          ++swaps;
          unlink(at.c_str());
        }
      }
    }
  });

  constexpr int kSaves = 300;
  std::set<std::string> placed;
  for (int i = 0; i < kSaves; ++i) {
    const auto text = "save " + std::to_string(i);
    fs::path path;
    try {
      path = save("a.json", text, folder_);
    } catch (const DownloadError& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_EQ(path.parent_path(), folder_);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
    EXPECT_EQ(read(path), text);
    // Every other save stays, so later ones meet both a racing link and a real file.
    if (i % 2 == 0)
      fs::remove(path);
    else
      placed.insert(path.filename().string());
    if (placed.size() >= 3) {
      for (const auto& name : placed) fs::remove(folder_ / name);
      placed.clear();
    }
  }
  stop = true;
  racer.join();

  EXPECT_GT(swaps.load(), 0);
  EXPECT_EQ(entries(outside_), std::set<std::string>{"precious.txt"});
  EXPECT_EQ(read(outside_ / "precious.txt"), "precious");
  for (const auto& name : entries(folder_))
    EXPECT_FALSE(name.starts_with(".velmora-saving-")) << "a private folder was left: " << name;
}

}  // namespace
}  // namespace velmora::shell

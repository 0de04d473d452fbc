#include "shell/download_names.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velmora::shell {
namespace {

TEST(DownloadFolder, TheUsersDownloadFolderElseDownloadsAtHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* folder;
  };
  const Case cases[] = {
      {"/home/ana/Scaricati", "/home/ana", "/home/ana/Scaricati"},
      {"/home/ana", "/home/ana", "/home/ana"},  // the user chose home itself
      {nullptr, "/home/ana", "/home/ana/Downloads"},
      {"", "/home/ana", "/home/ana/Downloads"},
      {"Downloads", "/home/ana", "/home/ana/Downloads"},  // relative: not a folder we can trust
      {nullptr, "/home/ana/", "/home/ana/Downloads"},
      {nullptr, "/", "/Downloads"},
      {nullptr, "", "/Downloads"},
      {nullptr, nullptr, "/Downloads"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_folder(c.xdg, c.home), c.folder)
        << (c.xdg ? c.xdg : "(null)") << " " << (c.home ? c.home : "(null)");
}

TEST(SafeFileName, KeepsOnlyAPlainNameOfBoundedLength) {
  const std::string a300(300, 'a');
  std::string e150;  // 150 two-byte characters
  for (int i = 0; i < 150; ++i) e150 += "é";
  std::string e97;
  for (int i = 0; i < 97; ++i) e97 += "é";

  const std::pair<std::string, std::string> cases[] = {
      {"velmora-presets.json", "velmora-presets.json"},
      {"log 2024-05-01 12.30.txt", "log 2024-05-01 12.30.txt"},
      {"évaluation ✓ 雑音.json", "évaluation ✓ 雑音.json"},
      // No directory part, whichever separator.
      {"../../etc/passwd", "passwd"},
      {"..\\..\\evil.json", "evil.json"},
      {"/abs/path/x.json", "x.json"},
      {"dir/", "download"},
      // No leading dots or blanks, no trailing dots or blanks.
      {"..", "download"},
      {".", "download"},
      {".bashrc", "bashrc"},
      {"...hidden.json", "hidden.json"},
      {" . .x", "x"},
      {"name. . ", "name"},
      {"", "download"},
      {"   ", "download"},
      // Controls, text-direction marks and broken UTF-8 become '_'.
      {"a\nb\tc.json", "a_b_c.json"},
      {std::string("a\0b.json", 8), "a_b.json"},
      {"a\x7f"
       "b",
       "a_b"},
      {"a\xC2\x85"
       "b",
       "a_b"},                                  // U+0085, a C1 control
      {"evil\u202Enosj.exe", "evil_nosj.exe"},  // right-to-left override
      {"a\u2066b\u200Fc", "a_b_c"},
      {"x\xC3"
       "y",
       "x_y"},                            // a lead byte without its continuation
      {"\xC0\xAF.json", "__.json"},       // an overlong '/'
      {"\xED\xA0\x80.json", "___.json"},  // a surrogate
      {"\xF4\x90\x80\x80", "____"},       // above U+10FFFF
      {"\xFF\xFE", "__"},
      // Bounded: cut between characters, a short extension kept.
      {a300 + ".json", std::string(195, 'a') + ".json"},
      {e150 + ".json", e97 + ".json"},
      {a300, std::string(200, 'a')},
      {"a." + a300, "a." + std::string(198, 'a')},  // an "extension" too long to keep
      {std::string(190, 'a') + std::string(20, ' ') + ".json", std::string(190, 'a') + ".json"},
  };
  for (const auto& [suggested, safe] : cases) {
    const auto name = safe_file_name(suggested);
    EXPECT_EQ(name, safe) << suggested;
    // Whatever came in: a non-empty plain name that cannot leave the folder or hide itself.
    EXPECT_FALSE(name.empty()) << suggested;
    EXPECT_LE(name.size(), kMaxFileNameBytes) << suggested;
    EXPECT_EQ(name.find_first_of(std::string("/\\\0", 3)), std::string::npos) << suggested;
    EXPECT_NE(name.front(), '.') << suggested;
  }
}

TEST(FreeFileName, NumbersACopyInsteadOfOverwriting) {
  struct Case {
    const char* name;
    std::set<std::string> taken;
    const char* free;
  };
  const Case cases[] = {
      {"a.json", {}, "a.json"},
      {"a.json", {"a.json"}, "a (1).json"},
      {"a.json", {"a.json", "a (1).json"}, "a (2).json"},
      {"a.json", {"a.json", "a (2).json"}, "a (1).json"},  // the first gap
      {"a.json", {"a (1).json"}, "a.json"},
      {"notes", {"notes"}, "notes (1)"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
      {"v1.2 log.txt", {"v1.2 log.txt"}, "v1.2 log (1).txt"},
  };
  for (const auto& c : cases) {
    const auto name =
        free_file_name(c.name, [&](const std::string& n) { return c.taken.contains(n); });
    EXPECT_EQ(name, c.free) << c.name;
  }
}

TEST(NumberedName, TheCopyNumberGoesBeforeTheLastExtension) {
  struct Case {
    const char* name;
    int copy;
    const char* numbered;
  };
  const Case cases[] = {
      {"a.json", 0, "a.json"},
      {"a.json", 1, "a (1).json"},
      {"a.json", 9999, "a (9999).json"},
      {"notes", 2, "notes (2)"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {"bashrc.", 1, "bashrc (1)."},  // a trailing dot is an empty extension
      {".hidden", 1, ".hidden (1)"},  // a leading dot is no extension
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.copy), c.numbered) << c.name;
}

TEST(FreeFileName, GivesUpWhenEveryCopyIsTaken) {
  int asked = 0;
  std::string last;
  const auto name = free_file_name("a.json", [&](const std::string& n) {
    ++asked;
    last = n;
    return true;
  });
  EXPECT_EQ(name, std::nullopt);
  EXPECT_EQ(asked, 1 + kMaxCopies);
  EXPECT_EQ(last, "a (" + std::to_string(kMaxCopies) + ").json");
}

}  // namespace
}  // namespace velmora::shell

/*
 * Checks the lookup and unpacking of compressed page assets, then the values the app itself is
 * built with. The first tests compress a tiny page in memory and build their own table or assets
 * from it. Later ones take the app's real table, compare its unpacked page with the built HTML
 * file byte for byte, and pin the window and identity settings.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "app.hpp"

namespace velmora::shell {
namespace {

// compress reads len as the room available and overwrites it with the bytes written, so the buffer
// starts at zlib's worst-case bound and is then cut to size.
std::vector<std::uint8_t> deflate(const std::string& text) {
  uLongf len = compressBound(text.size());
  std::vector<std::uint8_t> out(len);
  compress(out.data(), &len, reinterpret_cast<const Bytef*>(text.data()), text.size());
  out.resize(len);
  return out;
}

TEST(Assets, LookupByPath) {
  static const auto page = deflate("<p>page</p>");
  const AssetTable table = {{"/index.html", Asset{"text/html", page, 11}}};
  // A query or fragment is ignored, so "/#top" acts as "/", which like the empty path means the
  // index page. Nothing else is normalized: a missing leading slash or a ".." finds nothing.
  const std::pair<const char*, bool> cases[] = {
      {"/index.html", true},      {"/", true},           {"", true},
      {"/index.html?ws=1", true}, {"/#top", true},       {"/wifi", false},
      {"/index.htm", false},      {"index.html", false}, {"/../index.html", false},
  };
  for (const auto& [path, found] : cases)
    EXPECT_EQ(find_asset(table, path) != nullptr, found) << path;
  EXPECT_EQ(inflate_asset(*find_asset(table, "/")), "<p>page</p>");
}

TEST(Assets, CorruptOrMisSizedDataFails) {
  static const auto page = deflate("<p>page</p>");
  static const std::vector<std::uint8_t> junk = {1, 2, 3, 4};
  // The text is 11 bytes long. Junk fails even with that size declared, and good data fails when
  // the declared size is too large (12) or too small (5).
  EXPECT_THROW(inflate_asset(Asset{"text/html", junk, 11}), std::runtime_error);
  EXPECT_THROW(inflate_asset(Asset{"text/html", page, 12}), std::runtime_error);
  EXPECT_THROW(inflate_asset(Asset{"text/html", page, 5}), std::runtime_error);
}

TEST(Assets, TheAppEmbedsExactlyTheBuiltPage) {
  const auto table = page_assets();
  ASSERT_EQ(table.size(), 1u);
  const auto& asset = table.at("/index.html");
  EXPECT_EQ(asset.mime, "text/html");
  std::ifstream in(VELMORA_PAGE_HTML, std::ios::binary);
  std::stringstream built;
  built << in.rdbuf();
  // An unopened file also reads as empty, so stop here before comparing against nothing.
  ASSERT_FALSE(built.str().empty());
  EXPECT_EQ(inflate_asset(asset), built.str());
  EXPECT_LT(asset.zdata.size(), asset.size);
}

TEST(AppConfig, WindowAndIdentityValues) {
  const auto w = main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "ZELVAN Velmora");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1280, 880));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(380, 360));
  EXPECT_EQ(w.background, "#141619");
  EXPECT_EQ(w.page, "/index.html");
  EXPECT_FALSE(w.zoom_keys);
  EXPECT_FALSE(w.private_browsing);
  const auto id = app_identity();
  EXPECT_EQ(id.product_name, "Velmora");
  EXPECT_EQ(id.version, "0.1.0");
  EXPECT_EQ(id.identifier, "com.esp32velmora.app");
  EXPECT_EQ(id.description, "ZELVAN Velmora - desktop control app (USB serial and WiFi)");
}

}  // namespace
}  // namespace velmora::shell

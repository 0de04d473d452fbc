#pragma once
// The page assets compiled into the program: a table from URL path to deflated bytes. Pure; no I/O.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace velmora::shell {

struct Asset {
  std::string_view mime;                // e.g. "text/html"
  std::span<const std::uint8_t> zdata;  // zlib stream, static storage
  std::size_t size = 0;                 // bytes after inflating
};

using AssetTable = std::map<std::string, Asset, std::less<>>;

// The asset for a request path ("/index.html"); "/" and "" name the page itself. Query and
// fragment are ignored. nullptr when the table holds nothing under that path.
const Asset* find_asset(const AssetTable& table, std::string_view path,
                        std::string_view page = "/index.html");

// The asset's bytes. Throws std::runtime_error naming the zlib failure (corrupt or wrong size).
std::string inflate_asset(const Asset& asset);

}  // namespace velmora::shell

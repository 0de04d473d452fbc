/*
 * Resolves a request path to a table entry and inflates that entry in one call, with the size
 * stored in the table as the output buffer's size.
 */
#include "shell/assets.hpp"

#include <zlib.h>

#include <stdexcept>

namespace velmora::shell {

const Asset* find_asset(const AssetTable& table, std::string_view path, std::string_view page) {
  // Cutting comes before the empty test, so "/?x=1" becomes "/" and then the page.
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
    path = path.substr(0, cut);
  if (path.empty() || path == "/") path = page;
  auto it = table.find(path);
  return it == table.end() ? nullptr : &it->second;
}

std::string inflate_asset(const Asset& asset) {
  std::string out(asset.size, '\0');
  uLongf out_len = static_cast<uLongf>(out.size());
  const int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &out_len, asset.zdata.data(),
                            static_cast<uLong>(asset.zdata.size()));
  if (rc != Z_OK) throw std::runtime_error(std::string("inflate asset: ") + zError(rc));
  // Longer data already fails in uncompress; this catches shorter data, which would leave zero
  // bytes at the end.
  if (out_len != asset.size) throw std::runtime_error("inflate asset: size differs from the table");
  return out;
}

}  // namespace velmora::shell

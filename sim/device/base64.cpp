/*
 * Turns text into bytes four characters at a time: each character adds six bits to a 24-bit group,
 * which gives three bytes, or fewer when the last group is padded, and the first fault found gives
 * nullopt, not a partial result.
 */
#include "device/base64.hpp"

#include <array>

namespace velmora::sim {
namespace {

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr auto kTable = make_table();

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      // Just the trailing pad positions of the final group count as zero bits; '=' elsewhere looks
      // up -1 and is refused. "QQ==" has pad 2, so group is 0x410000 and one byte, 0x41, comes
      // out.
      const bool padded = last && k >= 4 - pad;
      const auto v = padded ? 0 : kTable[static_cast<unsigned char>(text[i + k])];
      if (v < 0) return std::nullopt;
      group = group << 6 | static_cast<std::uint32_t>(v);
    }
    const std::size_t n = last ? 3 - pad : 3;
    // Canonical form: bits under the padding are zero.
    if (last && pad > 0 && (group & ((1u << (8 * pad)) - 1)) != 0) return std::nullopt;
    for (std::size_t k = 0; k < n; ++k)
      out.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * k)));
  }
  return out;
}

}  // namespace velmora::sim

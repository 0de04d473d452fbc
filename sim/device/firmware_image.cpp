/*
 * Accepts an image only if size, header fields and version marker all pass, reporting the first
 * check that fails.
 */
#include "device/firmware_image.hpp"

#include <algorithm>
#include <string_view>

namespace velmora::sim {

std::string find_version(std::span<const std::uint8_t> image) {
  static constexpr std::string_view kMarker = "VLFW1:ZELVAN-Velmora:";
  for (std::size_t p = 0; p + kMarker.size() < image.size(); ++p) {
    if (!std::equal(kMarker.begin(), kMarker.end(), image.begin() + p)) continue;
    std::string version;
    std::size_t i = p + kMarker.size();
    while (i < image.size() && image[i] >= 0x20 && image[i] <= 0x7E && version.size() < 15) {
      version += static_cast<char>(image[i++]);
    }
    // The text must end in NUL within 15 characters; a sixteenth character rejects this marker and
    // the search goes on.
    if (!version.empty() && i < image.size() && image[i] == 0) return version;
  }
  return {};
}

ImageCheck check_image(std::span<const std::uint8_t> image) {
  const auto le = [&](std::size_t at, std::size_t width) {
    std::uint32_t v = 0;
    for (std::size_t k = width; k-- > 0;) v = v << 8 | image[at + k];
    return v;
  };
  // Comes first because the header reads below reach byte 35 without bounds checks of their own.
  if (image.size() < 1024 || image.size() > kMaxImageSize) return {"size", {}};
  if (image[0] != 0xE9) return {"magic", {}};
  if (le(12, 2) != 0) return {"chip", {}};
  if (le(32, 4) != 0xABCD5432u) return {"app", {}};
  auto version = find_version(image);
  if (version.empty()) return {"marker", {}};
  return {{}, std::move(version)};
}

}  // namespace velmora::sim

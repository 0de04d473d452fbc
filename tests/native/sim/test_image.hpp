#pragma once
// Firmware images for tests: a valid ESP32 application header and this product's version marker.

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::sim::testing {

// `size` bytes: 0xE9 at 0, chip id 0 at 12-13, the application description magic word at 32,
// and the marker with `version` and a NUL at `marker_at` (none when `version` is empty).
inline std::vector<std::uint8_t> make_image(std::size_t size, const std::string& version,
                                            std::size_t marker_at = 100) {
  std::vector<std::uint8_t> image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  image[0] = 0xE9;
  image[12] = image[13] = 0;
  const std::uint32_t magic = 0xABCD5432u;
  for (int k = 0; k < 4; ++k) image[32 + k] = static_cast<std::uint8_t>(magic >> (8 * k));
  if (!version.empty()) {
    const std::string marker = "VLFW1:ZELVAN-Velmora:" + version;
    std::copy(marker.begin(), marker.end(), image.begin() + static_cast<long>(marker_at));
    image[marker_at + marker.size()] = 0;
  }
  return image;
}

}  // namespace velmora::sim::testing

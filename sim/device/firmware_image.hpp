#pragma once
// Checks a received firmware image the way the device's boot code would accept it: the ESP32
// application image header and this product's version marker. Pure.

#include <cstdint>
#include <span>
#include <string>

namespace velmora::sim {

inline constexpr std::size_t kMaxImageSize = 1310720;

struct ImageCheck {
  std::string problem;  // empty when ok; else "size", "magic", "chip", "app" or "marker"
  std::string version;  // the version the marker names, when ok
};

ImageCheck check_image(std::span<const std::uint8_t> image);

// The first valid "VLFW1:ZELVAN-Velmora:" + 1..15 printable characters + NUL, or empty.
std::string find_version(std::span<const std::uint8_t> image);

}  // namespace velmora::sim

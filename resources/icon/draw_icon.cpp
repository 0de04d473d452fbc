// Build-time tool: draws the Velmora icon at 16, 24, 32, 48, 64 and 256 px and writes one PNG per
// size plus a Windows .ico that holds the six PNGs.
//   draw_icon <output dir>   ->  velmora-<N>.png ..., velmora.ico
//
// The artwork: a dark rounded square (the page's background), a ring, and a wave that is rough
// on its left half and smooth on its right: noise going in, clean audio coming out. Drawn from
// distance functions at every size, 4x4 supersampled, so small sizes stay crisp.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Rgba {
  double r, g, b, a;
};

constexpr Rgba kBackground{0x14 / 255.0, 0x16 / 255.0, 0x19 / 255.0, 1};
constexpr Rgba kRing{0x2d / 255.0, 0x3a / 255.0, 0x44 / 255.0, 1};
constexpr Rgba kNoise{0xe0 / 255.0, 0x8a / 255.0, 0x3c / 255.0, 1};
constexpr Rgba kClean{0x3c / 255.0, 0xd0 / 255.0, 0xb8 / 255.0, 1};

double rounded_square(double x, double y, double half, double radius) {
  const double qx = std::abs(x) - half + radius, qy = std::abs(y) - half + radius;
  return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) -
         radius;
}

// The wave's height at x in [-1, 1] (unit square coordinates centred on 0).
double wave(double x) {
  const double clean = 0.28 * std::sin(x * 3.2 * M_PI);
  if (x >= 0) return clean;
  const double rough = 0.11 * std::sin(x * 23.0) + 0.07 * std::sin(x * 41.0 + 1.3);
  return clean + rough * std::min(1.0, -x * 3.0);
}

// Colour of one sample at (x, y) in [-1, 1]^2; `px` is one output pixel in those units.
Rgba sample(double x, double y, double px) {
  Rgba out{0, 0, 0, 0};
  const auto over = [&](const Rgba& c, double coverage) {
    coverage = std::clamp(coverage, 0.0, 1.0) * c.a;
    out.r = c.r * coverage + out.r * (1 - coverage);
    out.g = c.g * coverage + out.g * (1 - coverage);
    out.b = c.b * coverage + out.b * (1 - coverage);
    out.a = coverage + out.a * (1 - coverage);
  };
  if (rounded_square(x, y, 0.94, 0.26) <= 0) over(kBackground, 1);
  const double ring = std::abs(std::hypot(x, y) - 0.70) - std::max(0.05, px * 0.6);
  if (ring <= 0) over(kRing, 1);
  if (std::abs(x) < 0.78) {
    // Distance to the curve, approximated by the vertical gap scaled by the slope.
    const double h = 1e-3;
    const double slope = (wave(x + h) - wave(x - h)) / (2 * h);
    const double d = std::abs(y - wave(x)) / std::sqrt(1 + slope * slope);
    const double width = std::max(0.055, px * 0.75);
    if (d <= width) over(x < 0 ? kNoise : kClean, 1);
  }
  return out;
}

std::vector<std::uint8_t> draw(int size) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
  constexpr int kSub = 4;
  const double px = 2.0 / size;
  for (int j = 0; j < size; ++j)
    for (int i = 0; i < size; ++i) {
      Rgba sum{0, 0, 0, 0};
      for (int sj = 0; sj < kSub; ++sj)
        for (int si = 0; si < kSub; ++si) {
          const double x = -1 + (i + (si + 0.5) / kSub) * px;
          const double y = 1 - (j + (sj + 0.5) / kSub) * px;
          const auto c = sample(x, y, px);
          sum.r += c.r * c.a, sum.g += c.g * c.a, sum.b += c.b * c.a, sum.a += c.a;
        }
      auto* p = &rgba[(static_cast<std::size_t>(j) * size + i) * 4];
      const double a = sum.a / (kSub * kSub);
      const auto channel = [&](double premultiplied) {
        return static_cast<std::uint8_t>(std::lround(a > 0 ? premultiplied / sum.a * 255 : 0));
      };
      p[0] = channel(sum.r), p[1] = channel(sum.g), p[2] = channel(sum.b);
      p[3] = static_cast<std::uint8_t>(std::lround(a * 255));
    }
  return rgba;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(std::vector<std::uint8_t>& png, const char* type,
           const std::vector<std::uint8_t>& data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  put32(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

std::vector<std::uint8_t> encode_png(int size, const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> header;
  put32(header, static_cast<std::uint32_t>(size));
  put32(header, static_cast<std::uint32_t>(size));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  chunk(png, "IHDR", header);
  std::vector<std::uint8_t> raw;
  for (int j = 0; j < size; ++j) {
    raw.push_back(0);  // filter: none
    const auto* row = &rgba[static_cast<std::size_t>(j) * size * 4];
    raw.insert(raw.end(), row, row + size * 4);
  }
  uLongf len = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> idat(len);
  compress2(idat.data(), &len, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
  idat.resize(len);
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", {});
  return png;
}

bool write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: draw_icon <output dir>\n";
    return 2;
  }
  const std::string dir = argv[1];
  constexpr std::array sizes = {16, 24, 32, 48, 64, 256};
  std::vector<std::vector<std::uint8_t>> pngs;
  for (int size : sizes) {
    pngs.push_back(encode_png(size, draw(size)));
    const auto path = dir + "/velmora-" + std::to_string(size) + ".png";
    if (!write(path, pngs.back())) {
      std::cerr << "draw_icon: cannot write " << path << "\n";
      return 1;
    }
  }
  // ICO: header, one directory entry per image, then the PNG data (Windows Vista and later).
  std::vector<std::uint8_t> ico;
  put_le(ico, 0, 2), put_le(ico, 1, 2), put_le(ico, sizes.size(), 2);
  std::uint32_t offset = 6 + 16 * sizes.size();
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto edge = static_cast<std::uint32_t>(sizes[i] >= 256 ? 0 : sizes[i]);  // 0 means 256
    put_le(ico, edge, 1), put_le(ico, edge, 1), put_le(ico, 0, 1), put_le(ico, 0, 1);
    put_le(ico, 1, 2), put_le(ico, 32, 2);
    put_le(ico, static_cast<std::uint32_t>(pngs[i].size()), 4), put_le(ico, offset, 4);
    offset += static_cast<std::uint32_t>(pngs[i].size());
  }
  for (const auto& png : pngs) ico.insert(ico.end(), png.begin(), png.end());
  if (!write(dir + "/velmora.ico", ico)) {
    std::cerr << "draw_icon: cannot write " << dir << "/velmora.ico\n";
    return 1;
  }
  return 0;
}

/*
 * Makes up an input level for each bin from noise, speech humps and carriers, then derives the
 * output level from it by the mode and settings in DeviceState. Levels are doubles in dB until
 * to_byte() turns them into bytes. floor_db() is the base of both the noise and the profile, so
 * the profile lies 3 dB above the average noise.
 */
#include "device/spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::sim {
namespace {

// Receiver hiss in dB: a little higher at the low end, falling toward the top.
double floor_db(std::size_t bin) {
  const double hz = static_cast<double>(bin) * kBinHz;
  // Bin 0 comes to -72 dB, the top bin to about -84 dB.
  return -78 + 6 * std::exp(-hz / 800) - 6 * hz / 6000;
}

std::uint8_t to_byte(double db) {
  // Stopping at 254 keeps 255 free for profile_frame() to mean that no profile is stored. Levels
  // above 0 dB become 0.
  return static_cast<std::uint8_t>(std::clamp(std::round(-db), 0.0, 254.0));
}

double add_db(double a, double b) {
  // Sources add as powers, not as dB: -60 and -60 give about -57.
  return 10 * std::log10(std::pow(10, a / 10) + std::pow(10, b / 10));
}

}  // namespace

std::vector<std::uint8_t> noise_profile() {
  std::vector<std::uint8_t> out(kSpectrumBins);
  for (std::size_t k = 0; k < kSpectrumBins; ++k) out[k] = to_byte(floor_db(k) + 3);
  return out;
}

std::vector<std::uint8_t> profile_frame(const DeviceState& s) {
  if (!s.prof) return std::vector<std::uint8_t>(kSpectrumBins, 255);
  return noise_profile();
}

std::vector<std::uint8_t> spectrum_frame(const DeviceState& s, double t, std::mt19937& rng) {
  std::normal_distribution<double> jitter(0, 2.5);
  // Syllable rate about 4 Hz, phrases every few seconds.
  const double syllable = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * t);
  // The sine is above -0.2 for about 2.8 of every 5 seconds; the rest is a pause.
  const double phrase = std::sin(2 * std::numbers::pi * t / 5) > -0.2 ? 1.0 : 0.0;
  const double speech = syllable * phrase;
  static constexpr double kFormants[] = {500, 1500, 2500};
  static constexpr double kCarriers[][2] = {{1000, -42}, {2200, -55}, {3650, -60}};

  std::vector<double> in(kSpectrumBins);
  for (std::size_t k = 0; k < kSpectrumBins; ++k) {
    const double hz = static_cast<double>(k) * kBinHz;
    double level = floor_db(k) + jitter(rng);
    for (std::size_t f = 0; f < 3; ++f) {
      // The widths are 180, 260 and 340 Hz; one width away from its centre a hump is 6 dB lower.
      const double d = (hz - kFormants[f]) / (180.0 + 80 * static_cast<double>(f));
      const double db = -40 - 8 * static_cast<double>(f) - 6 * d * d;
      // speech is 0 in a pause, where log10 would give minus infinity. Parts below -110 dB are too
      // weak to matter.
      if (speech > 0.05 && db > -110) level = add_db(level, db + 20 * std::log10(speech));
    }
    for (const auto& c : kCarriers) {
      // Less than one bin away matches the bins on both sides: 1000 Hz lights bins 21 and 22.
      if (std::fabs(hz - c[0]) < kBinHz) level = add_db(level, c[1] + jitter(rng) / 4);
    }
    in[k] = level;
  }

  const auto& v = s.values;
  const auto band = band_edges(v.at("bw"));
  const double threshold_shift = v.at("off");
  const double floor_gain = v.at("floor");  // dB the noise is pushed down by (negative)
  const bool learning = s.learn == "run";
  std::vector<std::uint8_t> out(kSpectrumBins * 2);
  for (std::size_t k = 0; k < kSpectrumBins; ++k) {
    const double hz = static_cast<double>(k) * kBinHz;
    const double threshold = (s.prof ? floor_db(k) + 3 : -70) + threshold_shift;
    // With a profile and no shift, a bin counts as noise below floor_db() + 6; without a profile,
    // below -67 dB.
    const bool noise = in[k] < threshold + 3;
    double o = in[k];
    if (!learning && s.mode == "F") {
      if (noise) o += floor_gain;
      if (!band.open && (hz < band.lo || hz > band.hi)) o -= 30;
      if (hz > 3000) o -= v.at("hfRel");
      if (hz > 1000 && hz < 3000) o += v.at("hfPres");
    } else if (!learning && s.mode == "N") {
      // The reverse of "F": here the bins that stand out from the noise are pushed down and the
      // noise stays.
      if (!noise) o += floor_gain;
    }
    // Applied in every mode and while learning; a "vol" of 6 leaves the level unchanged.
    o += v.at("vol") - 6;
    out[k] = to_byte(in[k]);
    out[kSpectrumBins + k] = to_byte(o);
  }
  return out;
}

}  // namespace velmora::sim

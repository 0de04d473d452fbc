#pragma once
// Synthetic spectra for the "#P" and "#R" frames: a receiver's noise floor with a few carriers
// and speech-like bursts, and what the device's noise reduction would make of it. Pure; the
// caller supplies time and randomness. Levels are bytes: v stands for -v dB.

#include <cstdint>
#include <random>
#include <vector>

#include "device/device_state.hpp"

namespace velmora::sim {

inline constexpr std::size_t kSpectrumBins = 128;  // 0 to 6000 Hz at 46.875 Hz per bin
inline constexpr double kBinHz = 46.875;

// The noise floor the device would learn: what "#R" carries once a profile is stored.
std::vector<std::uint8_t> noise_profile();
// "#R" payload bytes for the state: the profile, or a first byte of 255 when none is stored.
std::vector<std::uint8_t> profile_frame(const DeviceState& s);

// Input half followed by output half, kSpectrumBins each, for time `t` in seconds.
std::vector<std::uint8_t> spectrum_frame(const DeviceState& s, double t, std::mt19937& rng);

}  // namespace velmora::sim

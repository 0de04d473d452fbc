// The synthetic spectra: frame shape, and a noise reduction that does what the mode says.
#include "device/spectrum.hpp"

#include <gtest/gtest.h>

namespace velmora::sim {
namespace {

// Mean level in dB (bytes are minus dB) over the bins where the input is at the noise floor.
double mean_noise_db(const std::vector<std::uint8_t>& frame, bool output) {
  const auto profile = noise_profile();
  double sum = 0;
  int n = 0;
  for (std::size_t k = 0; k < kSpectrumBins; ++k) {
    if (frame[k] + 0.0 < profile[k] - 6.0) continue;  // a carrier or speech, not noise
    sum -= frame[(output ? kSpectrumBins : 0) + k];
    ++n;
  }
  return n ? sum / n : 0;
}

TEST(Spectrum, ProfileFrameMarksAMissingProfile) {
  auto s = initial_state();
  const auto none = profile_frame(s);
  ASSERT_EQ(none.size(), kSpectrumBins);
  EXPECT_EQ(none[0], 255);
  s.prof = true;
  EXPECT_NE(profile_frame(s)[0], 255);
}

TEST(Spectrum, FilterPushesTheNoiseDownPassthroughLeavesIt) {
  struct Case {
    std::string mode;
    bool reduced;
  };
  for (const auto& c : {Case{"F", true}, Case{"B", false}}) {
    auto s = initial_state();
    s.prof = true;
    s.mode = c.mode;
    std::mt19937 rng(7);
    const auto frame = spectrum_frame(s, 1.3, rng);
    ASSERT_EQ(frame.size(), 2 * kSpectrumBins);
    const double in = mean_noise_db(frame, false), out = mean_noise_db(frame, true);
    if (c.reduced) {
      EXPECT_LT(out, in - 10) << c.mode;
    } else {
      EXPECT_NEAR(out, in, 1) << c.mode;
    }
  }
}

TEST(Spectrum, CarriersStandOutOfTheFloor) {
  auto s = initial_state();
  std::mt19937 rng(3);
  const auto frame = spectrum_frame(s, 0.0, rng);
  const auto bin = static_cast<std::size_t>(1000 / kBinHz + 0.5);
  EXPECT_LT(frame[bin] + 20, noise_profile()[bin]) << "the 1 kHz carrier is 20 dB above the floor";
}

}  // namespace
}  // namespace velmora::sim

// The real application flooded by the virtual device with unasked log lines: 10 s of 60,000-byte
// lines over WiFi as fast as the socket takes them, and 10 s at about 1 MB/s over USB. The window
// must answer a trivial script at every probe (every 500 ms) during and after the flood, a knob
// turned during the flood must have its "SET" answered and the device's status shown, and after
// the flood the log must end with the last line the device sent. No speed is judged here (the
// flood benchmark reports the figures); a probe that never returns fails by the driver's timeout.

#include <gtest/gtest.h>

#include <sstream>

#include "app_environment.hpp"
#include "flood_run.hpp"

namespace velmora::apptest {
namespace {

// Loopback address of this file: the virtual device owns its port 81 there.
constexpr const char* kAddress = "127.0.0.91";

struct FloodCase {
  const char* name;
  FloodPlan plan;
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class Flood : public App, public ::testing::WithParamInterface<FloodCase> {};

std::string probes_text(const FloodRun& r) {
  std::ostringstream s;
  for (const auto& p : r.probes) {
    s << p.at_s << "s:" << (p.answered ? "ok" : "FAILED " + p.error) << " ";
  }
  return s.str();
}

TEST_P(Flood, TheWindowAnswersTheSetIsAnsweredAndTheLogCatchesUp) {
  const auto& plan = GetParam().plan;
  VirtualDevice device(flood_device(plan, kAddress));
  const auto r = run_flood(*app, device, plan);
  EXPECT_EQ(r.failure, "") << probes_text(r) << "\n" << device.output();
  ASSERT_TRUE(r.connected) << probes_text(r) << "\n" << device.output();

  for (const auto& p : r.probes) {
    EXPECT_TRUE(p.answered) << "the probe at " << p.at_s << " s: " << p.error;
  }
  EXPECT_TRUE(r.set_sent) << "the window was not connected and answering 3 s into the flood: "
                          << probes_text(r);
  EXPECT_TRUE(r.set_shown_ms.has_value()) << "the device's status after the SET was not shown";
  EXPECT_EQ(r.errors, std::vector<std::string>{}) << "no request may fail, the SET included";

  ASSERT_NE(r.last_sent, "") << device.output();
  ASSERT_TRUE(r.caught_up_s.has_value())
      << "the log ends with \"" << r.log_tail << "\", not the device's last \"" << r.last_sent
      << " ...\"; probes: " << probes_text(r);
  // The window still works after the flood: probes after it answered (checked above) and the
  // panel still takes a request.
  const auto after = std::count_if(r.probes.begin(), r.probes.end(), [&](const Probe& p) {
    return p.at_s > *r.caught_up_s && p.answered;
  });
  EXPECT_GT(after, 0) << probes_text(r);
  EXPECT_TRUE(
      app->wait_until("document.querySelector('[data-mode=\"N\"]').click();"
                      "return document.getElementById('r_mode').textContent === 'NOISE ONLY';"))
      << device.output();
}

INSTANTIATE_TEST_SUITE_P(
    Links, Flood,
    ::testing::Values(FloodCase{"WifiUnpaced60000ByteLines", FloodPlan{false, 10, 60000, 0}},
                      // 10,000,000 baud: about 1 MB/s through the pty.
                      FloodCase{"Usb1MBPerSecond", FloodPlan{true, 10, 200, 10000000}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::apptest

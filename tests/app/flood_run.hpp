#pragma once
// One flood of the real application by the virtual device, watched through WebDriver: the window
// connects (WiFi or USB) to a device started with --flood-log, a trivial script (the indicator,
// a knob's presence, the log's last line) probes the page
// every 500 ms during the flood and after it, a knob turned through the panel during the flood
// sends "SET", and after the flood the log's last line is compared with the last one the device
// sent. Shared by the real-application test (which asserts the behaviour) and the flood benchmark
// (which reports the figures). Nothing here judges speed.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "process_tree.hpp"
#include "virtual_device.hpp"
#include "webdriver.hpp"

namespace velmora::apptest {

struct FloodPlan {
  bool usb = false;
  int seconds = 10;
  std::size_t line_bytes = 60000;
  unsigned baud = 0;  // the pty's pace; 0 leaves the device's default
  // How long after the flood's end probing goes on while the log has not caught up.
  std::chrono::seconds watch_after{60};
};

struct Probe {
  double at_s = 0;        // from the connect click
  double latency_ms = 0;  // until the script's answer, or until it failed
  bool answered = false;
  std::string error;
};

struct FloodRun {
  bool connected = false;
  std::vector<Probe> probes;
  double flood_end_s = 0;  // the flood's nominal end, from the connect click
  bool set_sent = false;
  std::optional<double> set_shown_ms;  // from the key press to the band readout's change
  std::vector<std::string> errors;     // the log's error lines meanwhile
  std::string last_sent;               // "flood N" as the device reported it
  std::optional<double> caught_up_s;   // when the log first ended with that line
  std::string log_tail;                // the log's last line (cut short) at the end
  std::string failure;                 // a step that could not be done at all
};

// The device to start for `plan` (its options, bound to `address`).
VirtualDeviceOptions flood_device(const FloodPlan& plan, const std::string& address);

// Runs the plan on an application session just started; `device` was made by flood_device.
FloodRun run_flood(Session& app, VirtualDevice& device, const FloodPlan& plan);

// The PSS in KiB of the web engine's page processes below the application (see process_tree.hpp).
long web_process_pss_kib(pid_t application);

}  // namespace velmora::apptest

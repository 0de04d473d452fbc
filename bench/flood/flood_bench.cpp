// Flood figures of the real application, beside their goals:
//   a 10 s WebSocket flood of 60,000-byte log lines, as fast as the socket takes them, and a 10 s
//   pty flood of 200-byte lines at about 1 MB/s (10,000,000 baud), each on a fresh window;
//   a trivial script through WebDriver every 500 ms during the flood and after it: worst and median
//   latency (goal: every probe within 1 s);
//   the PSS of the web process (WebKitWebProcess under the application) before the flood and at
//   its peak (goal: growth below 100 MB);
//   a "SET" sent through the panel 3 s into the flood: whether the device's status after it was
//   shown, and how long after the key press (goal: answered and shown);
//   when the log caught up with the device's last line.
// A window that stays unresponsive is watched for FLOOD_WATCH_SECONDS (default 60) after the flood,
// then reported as such. Exit status 0 when the figures were taken, whatever they are.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app_environment.hpp"
#include "flood_run.hpp"

using namespace velmora::apptest;
using namespace std::chrono_literals;

namespace {

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

const char* verdict(bool ok) { return ok ? "PASS" : "FAIL"; }

// The web process's PSS every 250 ms while a flood runs; the peak.
class PeakSampler {
 public:
  explicit PeakSampler(pid_t app) : app_(app) {
    thread_ = std::thread([this] {
      while (!stop_) {
        peak_ = std::max(peak_.load(), web_process_pss_kib(app_));
        std::this_thread::sleep_for(250ms);
      }
    });
  }
  ~PeakSampler() { finish(); }
  long finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  pid_t app_;
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::thread thread_;
};

// The web process's PSS once it has stopped moving: a fresh window still grows in its first
// seconds.
long settled_pss_kib(pid_t app) {
  long last = web_process_pss_kib(app);
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(500ms);
    const long now = web_process_pss_kib(app);
    if (std::abs(now - last) < 1024 && now > 0) return now;
    last = now;
  }
  return last;
}

bool run_one(const char* title, const char* address, const FloodPlan& plan) {
  std::printf("flood: %s\n", title);
  std::fflush(stdout);
  Session app(AppEnvironment::driver(), env("VELMORA_AUTOMATION_BIN"));
  const pid_t pid = application_pid();
  if (pid == 0) {
    std::printf("  the application's process was not found\n");
    return false;
  }
  const long before = settled_pss_kib(pid);
  VirtualDevice device(flood_device(plan, address));
  PeakSampler sampler(pid);
  const auto r = run_flood(app, device, plan);
  const long peak = std::max(sampler.finish(), before);

  if (!r.failure.empty()) std::printf("  note: %s\n", r.failure.c_str());
  std::vector<double> latencies;
  double worst = 0;
  int failed = 0;
  double last_slow_at = -1, worst_at = 0;
  for (const auto& p : r.probes) {
    latencies.push_back(p.latency_ms);
    if (p.latency_ms > worst) worst_at = p.at_s;
    worst = std::max(worst, p.latency_ms);
    if (!p.answered) ++failed;
    if (!p.answered || p.latency_ms > 1000) last_slow_at = p.at_s;
  }
  const bool probes_ok = !r.probes.empty() && failed == 0 && worst <= 1000;
  std::printf(
      "  probes: %zu over %.0f s, worst %.0f ms (sent at %.1f s, back at %.1f s), median %.0f ms, "
      "%d failed",
      r.probes.size(), r.probes.empty() ? 0.0 : r.probes.back().at_s, worst, worst_at,
      worst_at + worst / 1000, median(latencies), failed);
  if (last_slow_at >= 0) std::printf(", the last slow one at %.1f s", last_slow_at);
  std::printf("\n    goal: every probe within 1000 ms: %s\n", verdict(probes_ok));

  const double growth_mb = (peak - before) / 1024.0;
  const bool memory_ok = before > 0 && growth_mb < 100;
  std::printf("  web process PSS: before %.1f MB, peak %.1f MB, growth %.1f MB\n", before / 1024.0,
              peak / 1024.0, growth_mb);
  std::printf("    goal: growth below 100 MB: %s\n", verdict(memory_ok));

  const bool set_ok = r.set_sent && r.set_shown_ms && r.errors.empty();
  if (!r.set_sent) {
    std::printf("  SET: never sent (the window was not connected and answering in time)\n");
  } else if (r.set_shown_ms) {
    std::printf("  SET: status shown %.0f ms after the key press\n", *r.set_shown_ms);
  } else {
    std::printf("  SET: sent, its status never shown\n");
  }
  for (const auto& e : r.errors) std::printf("    error line: %s\n", e.c_str());
  std::printf("    goal: answered and shown: %s\n", verdict(set_ok));

  if (r.caught_up_s) {
    std::printf(
        "  log: ended with the device's last line (%s) at %.1f s; the flood ended at %.0f s\n",
        r.last_sent.c_str(), *r.caught_up_s, r.flood_end_s);
  } else {
    std::printf(
        "  log: still unresponsive or behind %lld s after the flood (device's last: \"%s\", the "
        "log's: \"%.30s\")\n",
        static_cast<long long>(plan.watch_after.count()), r.last_sent.c_str(), r.log_tail.c_str());
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int main() {
  std::chrono::seconds watch{60};
  if (const char* w = std::getenv("FLOOD_WATCH_SECONDS"))
    watch = std::chrono::seconds(std::atoi(w));
  AppEnvironment environment;
  environment.SetUp();
  bool ok = true;
  try {
    ok &= run_one("WiFi, 10 s, 60,000-byte lines, unpaced", "127.0.0.92",
                  FloodPlan{false, 10, 60000, 0, watch});
    ok &= run_one("USB, 10 s, 200-byte lines at about 1 MB/s (10,000,000 baud)", "127.0.0.93",
                  FloodPlan{true, 10, 200, 10000000, watch});
  } catch (const std::exception& e) {
    std::cerr << "flood bench: " << e.what() << "\n";
    ok = false;
  }
  environment.TearDown();
  return ok ? 0 : 1;
}

// Figures of the serial service on a pseudo-terminal pair: reader throughput, the two latencies
// and the idle reader's CPU time. Prints them plainly; exits 1 when a target is missed.

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "pty_pair.hpp"
#include "serial/serial_service.hpp"

namespace {

using namespace velmora::serial;
using Clock = std::chrono::steady_clock;
using std::chrono::duration;

constexpr double kWireRate = 46080.0;  // bytes/s at 460800 baud, 10 bits a byte
constexpr std::size_t kLineBytes = 100;

// Counts the lines the reader thread emits and when the last event came.
class CountingSink : public EventSink {
 public:
  void emit(std::string_view event, nlohmann::ordered_json payload) override {
    const auto now = Clock::now();
    if (event != "serial-lines") return;
    std::lock_guard lock(mutex_);
    lines_ += payload.size();
    last_ = now;
    changed_.notify_all();
  }

  // Waits until `count` lines in all; returns the time of the event that completed them.
  Clock::time_point wait_lines(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return lines_ >= count; })) {
      std::fprintf(stderr, "serial bench: lines stopped arriving (%zu of %zu)\n", lines_, count);
      std::exit(2);
    }
    return last_;
  }

  std::size_t lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t lines_ = 0;
  Clock::time_point last_;
};

struct Percentiles {
  double median_us, p99_us;
};

Percentiles percentiles(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

double cpu_seconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  auto secs = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  return secs(ru.ru_utime) + secs(ru.ru_stime);
}

bool report(const char* what, bool ok) {
  std::printf("  %s: %s\n", what, ok ? "ok" : "MISSED");
  return ok;
}

}  // namespace

int main() {
  velmora::serial::testing::PtyPair device;
  CountingSink sink;
  Serial serial(sink);
  serial_open(serial, device.slave_path(), 460800);
  bool all_ok = true;

  // 1. Sustained throughput: the far end writes 100-byte lines as fast as the pty takes them.
  {
    constexpr std::size_t kLines = 200000, kLinesPerWrite = 40;
    std::string chunk;
    for (std::size_t i = 0; i < kLinesPerWrite; ++i) {
      std::string line = "#P " + std::to_string(i) + " ";
      line.resize(kLineBytes - 1, 'x');
      chunk += line + "\n";
    }
    const std::size_t before = sink.lines();
    const auto t0 = Clock::now();
    std::thread writer([&] {
      for (std::size_t sent = 0; sent < kLines; sent += kLinesPerWrite) device.write(chunk);
    });
    const auto t1 = sink.wait_lines(before + kLines);
    writer.join();
    const double secs = duration<double>(t1 - t0).count();
    const double lines_per_s = kLines / secs;
    const double bytes_per_s = lines_per_s * kLineBytes;
    std::printf(
        "reader throughput (100-byte lines): %.0f lines/s, %.1f MB/s = %.0fx the wire rate "
        "of 46,080 B/s\n",
        lines_per_s, bytes_per_s / 1e6, bytes_per_s / kWireRate);
    all_ok &= report("target >= 20x the wire rate", bytes_per_s >= 20 * kWireRate);
  }

  constexpr int kSamples = 2000;
  // 2. A line written at the far end until its serial-lines emission.
  {
    std::vector<double> us;
    for (int i = 0; i < kSamples; ++i) {
      const std::size_t before = sink.lines();
      const auto t0 = Clock::now();
      device.write("#S {\"n\":" + std::to_string(i) + "}\n");
      us.push_back(duration<double, std::micro>(sink.wait_lines(before + 1) - t0).count());
      std::this_thread::sleep_for(std::chrono::microseconds(500));  // let the reader idle again
    }
    const auto p = percentiles(us);
    std::printf("far-end write -> serial-lines: median %.0f us, p99 %.0f us (%d samples)\n",
                p.median_us, p.p99_us, kSamples);
    all_ok &= report("target median < 2 ms", p.median_us < 2000);
  }

  // 3. serial_write until the bytes are readable at the far end.
  {
    std::vector<double> us;
    char buf[256];
    for (int i = 0; i < kSamples; ++i) {
      const std::string item = "MODE " + std::to_string(i % 3) + "\n";
      const auto t0 = Clock::now();
      serial_write(serial, item);
      std::size_t got = 0;
      while (got < item.size()) {
        pollfd pfd{device.master_fd(), POLLIN, 0};
        if (::poll(&pfd, 1, 10000) != 1) {
          std::fprintf(stderr, "serial bench: written bytes did not arrive\n");
          return 2;
        }
        const ssize_t n = ::read(device.master_fd(), buf, sizeof buf);
        if (n > 0) got += static_cast<std::size_t>(n);
      }
      us.push_back(duration<double, std::micro>(Clock::now() - t0).count());
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const auto p = percentiles(us);
    std::printf("serial_write -> far end: median %.0f us, p99 %.0f us (%d samples)\n", p.median_us,
                p.p99_us, kSamples);
    all_ok &= report("target median < 2 ms", p.median_us < 2000);
  }

  // 4. The reader with nothing to do: only its 5 ms polls cost anything.
  {
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpu = cpu_seconds() - cpu0;
    const double wall = duration<double>(Clock::now() - t0).count();
    std::printf("idle reader CPU: %.3f ms per second = %.2f %% of a core (whole process)\n",
                cpu / wall * 1e3, cpu / wall * 100);
    all_ok &= report("target < 1 % of a core", cpu / wall < 0.01);
  }

  serial_close(serial, std::nullopt);
  return all_ok ? 0 : 1;
}

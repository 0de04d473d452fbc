// Start-up, memory and IPC figures of the desktop shell, under Xvfb:
//   cold start to first paint (median of several runs of the automation build, measured from
//   the moment the session is requested to the page's first contentful paint);
//   resident memory of the ordinary build and of its web engine processes with the page idle;
//   one invoke round trip through the bridge and the dispatch thread (1,000 calls, timed in batches
//   of 20 because the page clock counts whole milliseconds; median of the batch means).
// Usage: shell_bench <build dir>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "webdriver.hpp"

using namespace velmora::apptest;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct ProcInfo {
  int ppid = 0;
  std::string name;
  long rss_kib = 0;
};

std::map<int, ProcInfo> processes() {
  std::map<int, ProcInfo> out;
  DIR* dir = opendir("/proc");
  while (dirent* e = readdir(dir)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    ProcInfo info;
    for (std::string line; std::getline(status, line);) {
      std::istringstream s(line.substr(line.find(':') + 1));
      if (line.starts_with("Name:")) s >> info.name;
      if (line.starts_with("PPid:")) s >> info.ppid;
      if (line.starts_with("VmRSS:")) s >> info.rss_kib;
    }
    out[pid] = info;
  }
  closedir(dir);
  return out;
}

// The process and all its descendants.
std::vector<std::pair<int, ProcInfo>> tree(int root) {
  const auto all = processes();
  std::vector<std::pair<int, ProcInfo>> out;
  std::vector<int> todo = {root};
  while (!todo.empty()) {
    const int pid = todo.back();
    todo.pop_back();
    if (auto it = all.find(pid); it != all.end()) out.emplace_back(pid, it->second);
    for (const auto& [child, info] : all)
      if (info.ppid == pid) todo.push_back(child);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: shell_bench <build dir>\n";
    return 2;
  }
  const std::string build = argv[1];
  char home[] = "/tmp/velmora-bench-XXXXXX";
  setenv("XDG_DATA_HOME", mkdtemp(home), 1);

  WebDriver driver;
  constexpr int kStarts = 7;
  std::vector<double> first_paint;
  for (int i = 0; i < kStarts; ++i) {
    const double requested = epoch_ms();
    Session app(driver, build + "/velmora-automation");
    const std::string fcp =
        "const e = performance.getEntriesByName('first-contentful-paint')[0];"
        "return e ? performance.timeOrigin + e.startTime : null;";
    if (!app.wait_until(
            "return performance.getEntriesByName('first-contentful-paint').length > 0;")) {
      std::cerr << "no first contentful paint reported\n";
      return 1;
    }
    first_paint.push_back(app.run(fcp).get<double>() - requested);
  }

  std::vector<double> round_trips;
  double total_ms = 0;
  {
    Session app(driver, build + "/velmora-automation");
    const auto times = app.await(
        // The page's clock is coarse (whole milliseconds in WebKit): time batches of 20 calls.
        "const ipc = window.__VELMORA_IPC__; const t = [];"
        "const start = performance.now();"
        "for (let b = 0; b < 50; ++b) {"
        "  const t0 = performance.now();"
        "  for (let i = 0; i < 20; ++i) await ipc.invoke('serial_close', {});"
        "  t.push((performance.now() - t0) / 20);"
        "}"
        "t.push(performance.now() - start);"
        "return t;");
    if (!times.contains("ok")) {
      std::cerr << "invoke loop failed: " << times << "\n";
      return 1;
    }
    round_trips = times["ok"].get<std::vector<double>>();
    total_ms = round_trips.back();
    round_trips.pop_back();
  }

  // The ordinary build, idle on its page.
  long app_rss = 0, engine_rss = 0;
  std::string engine_detail;
  {
    Process app({build + "/velmora"});
    const auto end = std::chrono::steady_clock::now() + 30s;
    auto has_web_process = [&] {
      for (const auto& [pid, info] : tree(app.pid()))
        if (info.name.starts_with("WebKitWebProces")) return true;
      return false;
    };
    while (!has_web_process() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(3s);  // let the page settle: idle memory, not start-up peaks
    for (const auto& [pid, info] : tree(app.pid())) {
      if (pid == app.pid()) {
        app_rss = info.rss_kib;
      } else {
        engine_rss += info.rss_kib;
        engine_detail += " " + info.name + "=" + std::to_string(info.rss_kib / 1024) + "MB";
      }
    }
  }

  std::printf("shell: cold start to first paint   median %.0f ms (min %.0f, max %.0f, %d starts)\n",
              median(first_paint), *std::min_element(first_paint.begin(), first_paint.end()),
              *std::max_element(first_paint.begin(), first_paint.end()), kStarts);
  std::printf("shell: RSS, page idle             app %.0f MB, web engine %.0f MB (%s )\n",
              app_rss / 1024.0, engine_rss / 1024.0, engine_detail.c_str());
  // The page's clock may be coarse (WebKit rounds it to whole milliseconds), hence the mean too.
  std::printf(
      "shell: invoke round trip          median %.3f ms, mean %.3f ms (1000 calls: 50 timed "
      "batches of 20)\n",
      median(round_trips), total_ms / 1000);
  std::filesystem::remove_all(home);
  return 0;
}

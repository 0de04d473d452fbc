/*
 * Connects the page to a flooding device, then runs one polling loop that both times the page's
 * answers and drives the steps of the run. Observers installed in the page keep error lines and
 * two timestamps in window.__flood, so the key-to-readout time comes from the page's own clock,
 * without WebDriver's round trips. The loop advances through one-way states held in FloodRun:
 * connected, SET sent, last line reported, caught up. Exceptions from the page's steps become text
 * in the result, so the caller still gets the probes taken so far.
 */
#include "flood_run.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "app_environment.hpp"
#include "control_page.hpp"
#include "process_tree.hpp"

namespace velmora::apptest {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// WebDriver key value of ArrowDown (U+E015).
const std::string kArrowDown = "\xEE\x80\x95";
// The Band knob: from its default (open) one step down closes the band, which the status shows.
const std::string kBandDial = "document.querySelector('[role=slider][aria-label=\"BAND\"]')";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The log's error lines as they come (not the notes of lines a frame could not show, which a
// flood is expected to cause), and the moment the band readout first changes.
const char* const kWatchers = R"JS(
  const w = (window.__flood = {errors: [], keyAt: null, shownAt: null});
  new MutationObserver((changes) => {
    for (const c of changes)
      for (const n of c.addedNodes)
        if (n.classList && n.classList.contains('err') && !('overrun' in n.dataset))
          w.errors.push(n.textContent.slice(0, 200));
  }).observe(document.getElementById('log'), {childList: true});
  return null;)JS";

// Needs window.__flood from kWatchers. The readout's text is captured when this runs, so it must
// be installed before the key is pressed; only the first differing text sets shownAt.
const char* const kBandWatcher = R"JS(
  const w = window.__flood, band = document.getElementById('r_band'), before = band.textContent;
  new MutationObserver(() => {
    if (w.shownAt === null && band.textContent !== before) w.shownAt = performance.now();
  }).observe(band, {childList: true, characterData: true, subtree: true});
  return null;)JS";
const char* const kKeyWatcher =
    ".addEventListener('keydown', () => {"
    "  if (window.__flood.keyAt === null) window.__flood.keyAt = performance.now();"
    "}); return null;";

// The cut to 60 characters keeps the answer small even when a log line has 60,000 bytes, yet
// leaves room for the "flood N " prefix that run_flood compares.
const std::string kProbe =
    "const l = document.getElementById('log').lastElementChild;"
    "return [document.getElementById('dot').className, " +
    kBandDial + " !== null, l ? l.textContent.slice(0, 60) : ''];";

std::string last_log_line(Session& app) {
  return app
      .run(
          "const l = document.getElementById('log').lastElementChild;"
          "return l ? l.textContent.slice(0, 60) : '';")
      .get<std::string>();
}

// "flood N" from the device's report of the flood's end, or "".
std::string reported_last(const std::string& output) {
  static const std::regex pattern(
      "flood over \\w+ ended after [^\\n]* the last \"(flood [0-9]+)\"");
  std::smatch m;
  return std::regex_search(output, m, pattern) ? m[1].str() : "";
}

}  // namespace

VirtualDeviceOptions flood_device(const FloodPlan& plan, const std::string& address) {
  VirtualDeviceOptions options;
  options.bind = address;
  options.ws_port = 81;
  // The option takes both figures in one argument: 10 seconds of 60000-byte lines become
  // "10,60000".
  options.extra = {"--flood-log",
                   std::to_string(plan.seconds) + "," + std::to_string(plan.line_bytes)};
  if (plan.baud > 0) {
    options.extra.push_back("--baud");
    options.extra.push_back(std::to_string(plan.baud));
  }
  return options;
}

FloodRun run_flood(Session& app, VirtualDevice& device, const FloodPlan& plan) {
  FloodRun r;
  try {
    // Runs before the connect click, so errors from the connection's first moment are caught too.
    app.run(kWatchers);
    if (plan.usb) {
      if (!offer_port(app, device.pty_link())) {
        r.failure = "the connect dialog did not offer the port";
        return r;
      }
    } else {
      if (!app.wait_until("return !document.getElementById('connect').hidden;")) {
        r.failure = "the connect dialog did not show";
        return r;
      }
      app.run("document.getElementById('c_host').value = arguments[0]; return null;",
              json::array({device.address()}));
    }
  } catch (const std::exception& e) {
    r.failure = std::string("before connecting: ") + e.what();
    return r;
  }
  // The flood starts with the link: the WebSocket's opening, or the first hello over USB.
  const auto start = Clock::now();
  r.flood_end_s = plan.seconds;
  try {
    click(app, plan.usb ? "c_usb" : "c_ws");
  } catch (const std::exception& e) {
    r.failure = std::string("connect: ") + e.what();
    return r;
  }

  const auto probe_until = start + std::chrono::seconds(plan.seconds) + plan.watch_after;
  // With a 10 s plan the knob is due from 3 s on, which leaves time to connect first and for the
  // answer to arrive while the flood still runs.
  const double set_at = plan.seconds * 0.3;
  auto next = start;
  std::optional<double> stop_at;  // a few probes after the log caught up
  while (Clock::now() < probe_until && !(stop_at && seconds_since(start) >= *stop_at)) {
    std::this_thread::sleep_until(next);
    // Steps from the schedule, not from the probe's end: after a probe that took 1.7 s, the
    // overdue ones follow back to back until the schedule is met again.
    next += 500ms;
    Probe p;
    p.at_s = seconds_since(start);
    const auto sent = Clock::now();
    json seen;
    try {
      // Reads what the run needs and nothing more: the indicator, the knob, the log's end.
      seen = app.run(kProbe);
      // The shape check is what makes indexing seen[0] to seen[2] below valid.
      p.answered = seen.is_array() && seen.size() == 3;
    } catch (const std::exception& e) {
      p.error = e.what();
    }
    p.latency_ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    r.probes.push_back(p);
    if (!p.answered) continue;

    try {
      // The knob must exist as well, since the key listener is attached to it directly.
      if (!r.connected && seen[0] == "dot on" && seen[1] == true) {
        r.connected = true;
        app.run(kBandWatcher);
        app.run(kBandDial + kKeyWatcher);
      }
      if (r.connected && !r.set_sent && p.at_s >= set_at && p.at_s < plan.seconds) {
        // Through the panel: the knob takes the keys and sends "SET" at once.
        app.run(kBandDial + ".focus(); return null;");
        // Key actions go to the focused element, hence the focus call first. The flag is set only
        // afterwards, so a throw here leaves the step to the next answered probe.
        app.actions(json::array(
            {{{"type", "key"},
              {"id", "keyboard"},
              {"actions", json::array({{{"type", "keyDown"}, {"value", kArrowDown}},
                                       {{"type", "keyUp"}, {"value", kArrowDown}}})}}}));
        r.set_sent = true;
      }
      if (p.at_s > plan.seconds && r.last_sent.empty())
        r.last_sent = reported_last(device.output());
      // The trailing space keeps "flood 12" from matching a line that starts "flood 123 ".
      if (!r.last_sent.empty() && !r.caught_up_s &&
          seen[2].get<std::string>().starts_with(r.last_sent + " ")) {
        r.caught_up_s = seconds_since(start);
        // Two more seconds give about four probes after catching up; the flood test requires at
        // least one answered.
        stop_at = *r.caught_up_s + 2.0;
      }
    } catch (const std::exception& e) {
      if (r.failure.empty()) r.failure = e.what();
    }
  }

  try {
    const json w = app.run("return window.__flood;");
    if (w.is_object()) {
      for (const auto& e : w["errors"]) r.errors.push_back(e.get<std::string>());
      if (w["keyAt"].is_number() && w["shownAt"].is_number()) {
        r.set_shown_ms = w["shownAt"].get<double>() - w["keyAt"].get<double>();
      }
    }
    r.log_tail = last_log_line(app);
  } catch (const std::exception& e) {
    if (r.failure.empty()) r.failure = std::string("after the flood: ") + e.what();
  }
  // The device's report may come after the last answered probe; reading it here still names the
  // expected line when the log never caught up.
  if (r.last_sent.empty()) r.last_sent = reported_last(device.output());
  return r;
}

// Linux keeps only 15 characters of a process name, so WebKitWebProcess appears without its last
// letter.
long web_process_pss_kib(pid_t application) { return tree_pss_kib(application, "WebKitWebProces"); }

}  // namespace velmora::apptest

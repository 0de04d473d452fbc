/*
 * Holds the panel's rules as functions over a DeviceState that the caller owns and passes in. The
 * parameter table drives initial values, range checks, the description record and the simulated
 * pots. A request checks its arguments first, then changes the state and reports follow-up work in
 * an Outcome. Two status_json results can then be compared with status_patch to get just the
 * changed fields. A started learn stays "run" until finish_learn is called, and move_pots works
 * off the pickup list that CTRL and DEFAULTS rebuild.
 */
#include "device/device_state.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "device/protocol.hpp"

namespace velmora::sim {
namespace {

// Halves go up, also below zero: 0.0625 gives 0.063, but -0.0625 gives -0.062.
double round3(double v) { return std::floor(v * 1000 + 0.5) / 1000; }

// A pot-driven parameter waits for its potentiometer when the two disagree by half a step.
void mark_pickup(DeviceState& s) {
  // The list is rebuilt from nothing, so outside POT it ends up empty and no parameter is left
  // waiting.
  s.pickup.clear();
  if (s.ctrl != "POT") return;
  for (const auto& p : parameters()) {
    if (!p.pot) continue;
    if (s.takeover == "JUMP") {
      s.values[p.id] = s.pots[p.id];
    } else if (std::fabs(s.values[p.id] - s.pots[p.id]) > p.step / 2) {
      // With a step of 0.5, a gap of 0.25 is tolerated, while 0.3 makes the parameter wait.
      s.pickup.push_back(p.id);
    }
  }
}

Outcome fail(std::string reason) {
  Outcome o;
  o.ok = false;
  o.text = std::move(reason);
  return o;
}

Outcome logged(std::string log) {
  Outcome o;
  o.log = std::move(log);
  return o;
}

std::optional<bool> on_off(std::string_view args) {
  if (args == "on") return true;
  if (args == "off") return false;
  return std::nullopt;
}

Outcome set_value(DeviceState& s, std::string_view args) {
  const auto eq = args.find('=');
  if (eq == std::string_view::npos) return fail("arg");
  const auto* p = find_parameter(args.substr(0, eq));
  if (p == nullptr) return fail("key");
  const auto v = parse_decimal(args.substr(eq + 1));
  if (!v) return fail("arg");
  // The tiny tolerance admits values that miss a limit by rounding alone; the clamp below brings
  // them back inside. Range is tested before pot ownership, so an out-of-range value answers
  // "range" even in POT.
  if (*v < p->min - 1e-9 || *v > p->max + 1e-9) return fail("range");
  if (p->pot && s.ctrl == "POT") return fail("pot");
  s.values[p->id] = round3(std::clamp(*v, p->min, p->max));
  return {};
}

}  // namespace

// Order matters: info_json lists parameters in it, and move_pots derives each sweep from a pot's
// place among the pots. status_json needs "bw" and "vol" to exist. A pot may cover less than the
// settable range ("off") or run backwards ("floor").
const std::vector<ParamDescriptor>& parameters() {
  static const std::vector<ParamDescriptor> kParams = {
      {.id = "off",
       .name = "Threshold",
       .min = -20,
       .max = 20,
       .step = 0.5,
       .def = 0,
       .pot = true,
       .pot_min = -10,
       .pot_max = 10},
      {.id = "floor",
       .name = "Floor",
       .min = -40,
       .max = 0,
       .step = 1,
       .def = -20,
       .pot = true,
       .pot_min = 0,
       .pot_max = -40},
      {.id = "bw",
       .name = "Band",
       .min = 0,
       .max = 95,
       .step = 1,
       .def = 95,
       .pot = true,
       .pot_min = 0,
       .pot_max = 95},
      {.id = "hfRel", .name = "Treble", .min = 0, .max = 12, .step = 0.5, .def = 0},
      {.id = "hfPres", .name = "Presence", .min = 0, .max = 6, .step = 0.5, .def = 0},
      {.id = "vol", .name = "Out gain", .min = 0, .max = 18, .step = 0.5, .def = 6},
      {.id = "reso", .name = "Reso", .min = 0, .max = 10, .step = 1, .def = 5},
  };
  return kParams;
}

const ParamDescriptor* find_parameter(std::string_view id) {
  for (const auto& p : parameters()) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Width grows exponentially from 400 Hz, centred on 800 Hz until the lower edge would pass 150;
// then that edge stays put and the full width extends upwards. 0 gives 600 to 1000; 47.5 gives a
// width of 2000, hence 150 to 2150.
BandEdges band_edges(double percent) {
  const double e = percent / 100;
  if (e >= 0.95 - 0.0001) return {.open = true, .lo = 150, .hi = 10000};
  const double w = 400 * std::pow(10000.0 / 400, e / 0.95);
  double lo = 800 - w / 2, hi = 800 + w / 2;
  if (lo < 150) {
    lo = 150;
    hi = 150 + w;
  }
  return {.open = false,
          .lo = static_cast<int>(std::floor(lo + 0.5)),
          .hi = static_cast<int>(std::floor(hi + 0.5))};
}

// Pots start at the same defaults as the values, so a first switch to POT finds nothing to pick
// up.
DeviceState initial_state() {
  DeviceState s;
  for (const auto& p : parameters()) {
    s.values[p.id] = p.def;
    if (p.pot) s.pots[p.id] = p.def;
  }
  return s;
}

// Load is cut to tenths and uptime to whole seconds, so smaller movements produce no difference
// for status_patch to report.
nlohmann::json status_json(const DeviceState& s) {
  const auto band = band_edges(s.values.at("bw"));
  nlohmann::json j = {
      {"mode", s.mode},
      {"bwOpen", band.open},
      {"bwLo", band.lo},
      {"bwHi", band.hi},
      {"learn", s.learn},
      {"prof", s.prof},
      {"load", json_number(std::round(s.load * 10) / 10)},
      {"lim", s.values.at("vol") > 12 ? "LIM" : "OK"},
      {"ctrl", s.ctrl},
      {"takeover", s.takeover},
      {"wifi", s.wifi},
      {"spec", s.spec},
      {"pickup", s.pickup},
      {"up", json_number(std::floor(s.up))},
      {"ota", s.ota},
  };
  // Values sit beside the fixed fields at top level, so one changed parameter patches one field.
  // An id equal to a fixed key would overwrite it.
  for (const auto& [id, v] : s.values) j[id] = json_number(v);
  return j;
}

nlohmann::json info_json(std::string_view fw, std::string_view ota) {
  auto params = nlohmann::json::array();
  for (const auto& p : parameters()) {
    nlohmann::json d = {{"id", p.id},
                        {"name", p.name},
                        {"min", json_number(p.min)},
                        {"max", json_number(p.max)},
                        {"step", json_number(p.step)},
                        {"def", json_number(p.def)}};
    if (p.pot) {
      d["pot"] = true;
      d["potMin"] = json_number(p.pot_min);
      d["potMax"] = json_number(p.pot_max);
    }
    params.push_back(std::move(d));
  }
  return {{"fw", fw},    {"ota", ota},      {"fs", 48000},
          {"fft", 1024}, {"binHz", 46.875}, {"params", std::move(params)}};
}

// A key found only in `before` is not reported, and a changed array such as "pickup" is sent
// whole. Equal records give an empty object.
nlohmann::json status_patch(const nlohmann::json& before, const nlohmann::json& after) {
  auto patch = nlohmann::json::object();
  for (const auto& [key, value] : after.items()) {
    const auto old = before.find(key);
    if (old == before.end() || *old != value) patch[key] = value;
  }
  return patch;
}

std::optional<Outcome> apply_panel_request(DeviceState& s, std::string_view keyword,
                                           std::string_view args) {
  if (keyword == "MODE") {
    if (args != "F" && args != "B" && args != "N") return fail("arg");
    s.mode = std::string(args);
    return Outcome{};
  }
  if (keyword == "LEARN") {
    if (s.learn == "run") return fail("busy learn");
    if (s.ota == "rx") return fail("busy ota");
    // Only the state changes here; start_learn tells the caller to time the run. A previous "err"
    // does not block a new learn.
    s.learn = "run";
    auto o = logged("learning noise profile");
    o.start_learn = true;
    return o;
  }
  if (keyword == "CTRL") {
    const auto [source, take] = split_word(args);
    if (source != "MIX" && source != "POT" && source != "APP") return fail("arg");
    if (!take.empty() && take != "SOFT" && take != "JUMP") return fail("arg");
    s.ctrl = std::string(source);
    if (!take.empty()) s.takeover = std::string(take);
    // Must follow both assignments, since it reads ctrl and takeover. Without a second word the
    // earlier takeover rule stays.
    mark_pickup(s);
    return Outcome{};
  }
  if (keyword == "WIFI" || keyword == "STREAM") {
    const auto on = on_off(args);
    if (!on) return fail("arg");
    (keyword == "WIFI" ? s.wifi : s.spec) = *on;
    Outcome o;
    if (keyword == "WIFI") o.log = *on ? "wifi on" : "wifi off";
    return o;
  }
  if (keyword == "DEFAULTS") {
    if (!args.empty()) return fail("arg");
    for (const auto& p : parameters()) s.values[p.id] = p.def;
    // In POT with JUMP this replaces the pot-driven defaults with the pot positions at once; with
    // SOFT, a pot at 4 leaves "off" at 0 and waiting.
    mark_pickup(s);
    return logged("defaults restored");
  }
  if (keyword == "CLEAR") {
    if (!args.empty()) return fail("arg");
    if (s.learn == "run") return fail("busy learn");
    // Clearing when nothing is stored still succeeds, but then profile_changed stays false.
    const bool had = s.prof;
    s.prof = false;
    if (s.learn == "err") s.learn = "idle";
    auto o = logged("noise profile cleared");
    o.profile_changed = had;
    return o;
  }
  if (keyword == "SET") return set_value(s, args);
  return std::nullopt;
}

void finish_learn(DeviceState& s, bool failed) {
  // A call without a running learn does nothing. A failed learn leaves an already stored profile
  // in place.
  if (s.learn != "run") return;
  s.learn = failed ? "err" : "idle";
  if (!failed) s.prof = true;
}

void move_pots(DeviceState& s, double t) {
  if (s.ctrl != "POT") return;
  // Counts pots only, giving periods of 14, 19 and 24 seconds with shifted phases.
  int i = 0;
  for (const auto& p : parameters()) {
    if (!p.pot) continue;
    const double lo = std::min(p.pot_min, p.pot_max), hi = std::max(p.pot_min, p.pot_max);
    // Each potentiometer sweeps its travel on its own slow period.
    const double phase = std::sin(2 * std::numbers::pi * t / (14.0 + 5 * i) + i);
    ++i;
    double pos = lo + (hi - lo) * (0.5 + 0.5 * phase);
    // Snaps to the step grid counted from min: 3.3 on "off" is 46.6 steps above -20, rounds to 47
    // and becomes 3.5.
    pos = std::clamp(p.min + std::round((pos - p.min) / p.step) * p.step, p.min, p.max);
    // The old position is needed to notice a jump across the value: from -0.5 to 1 around 0 the
    // product is negative, so the pot takes over without ever landing close.
    const double prev = s.pots[p.id];
    s.pots[p.id] = pos;
    double& value = s.values[p.id];
    const auto waiting = std::find(s.pickup.begin(), s.pickup.end(), p.id);
    if (waiting == s.pickup.end()) {
      value = pos;
    } else if ((prev - value) * (pos - value) <= 0 || std::fabs(pos - value) <= p.step / 2) {
      // The potentiometer reached or crossed the value: it owns the parameter again.
      s.pickup.erase(waiting);
      value = pos;
    }
  }
}

// A running learn replaces the mode's base, while streaming and receiving add to it: "F" with
// streaming and jitter 0.5 gives 34 + 5 + 1.5 = 40.5.
double cpu_load(const DeviceState& s, double jitter) {
  double base = s.mode == "B" ? 12 : 34;
  if (s.learn == "run") base = 46;
  if (s.spec) base += 5;
  if (s.ota == "rx") base += 8;
  return std::clamp(base + 3 * jitter, 0.0, 100.0);
}

}  // namespace velmora::sim

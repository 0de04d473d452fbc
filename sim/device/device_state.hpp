#pragma once
// The device's state and the rules of its panel requests, as pure functions: no I/O, no clock,
// no threads. The running device (device.hpp) owns one DeviceState and feeds it requests and time.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::sim {

struct ParamDescriptor {
  std::string id;
  std::string name;
  double min = 0, max = 0, step = 1, def = 0;
  bool pot = false;
  double pot_min = 0, pot_max = 0;  // the values at the two ends of the potentiometer's travel
};

// The seven parameters the device describes, in display order.
const std::vector<ParamDescriptor>& parameters();
const ParamDescriptor* find_parameter(std::string_view id);

// The band a BAND value (per cent) stands for; the same curve the page draws.
struct BandEdges {
  bool open = false;
  int lo = 0, hi = 0;  // Hz
};
BandEdges band_edges(double percent);

struct DeviceState {
  std::string mode = "F";      // "F" filter, "B" passthrough, "N" noise only
  std::string learn = "idle";  // "run" while learning, "err" after a failed learn
  bool prof = false;
  std::string ctrl = "MIX";  // "MIX", "POT", "APP"
  std::string takeover = "SOFT";
  bool wifi = true;
  bool spec = false;
  std::string ota = "idle";  // "rx" while receiving an image, "done" once verified
  double up = 0;             // seconds since start
  double load = 30;          // per cent
  std::map<std::string, double, std::less<>> values;  // parameter id -> value
  std::map<std::string, double, std::less<>> pots;    // parameter id -> potentiometer position
  std::vector<std::string> pickup;
};

DeviceState initial_state();

// The "#S" record and the "#I" record.
nlohmann::json status_json(const DeviceState& s);
nlohmann::json info_json(std::string_view fw, std::string_view ota);

// The top-level fields of `after` that differ from `before`: the body of an "#E" patch.
nlohmann::json status_patch(const nlohmann::json& before, const nlohmann::json& after);

// What a panel request did besides its answer.
struct Outcome {
  bool ok = true;
  std::string text;          // error reason or answer text
  bool start_learn = false;  // a learn began: finish_learn after the learn time
  bool profile_changed = false;
  std::string log;  // a "#L" line worth sending, or empty
};

// Applies MODE, LEARN, CTRL, WIFI, STREAM, DEFAULTS, CLEAR or SET; nullopt for other keywords.
std::optional<Outcome> apply_panel_request(DeviceState& s, std::string_view keyword,
                                           std::string_view args);

// Ends a running learn: a stored profile, or "err" when `failed`.
void finish_learn(DeviceState& s, bool failed);

// Moves the simulated potentiometers to where a hand turning them slowly would have them at
// `t` seconds, and lets the parameters follow by the takeover rule. Only while ctrl is "POT".
void move_pots(DeviceState& s, double t);

// Processor load for the current work, given a jitter in -1..1.
double cpu_load(const DeviceState& s, double jitter);

}  // namespace velmora::sim

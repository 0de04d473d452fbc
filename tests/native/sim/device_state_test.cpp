// The device's request rules on its state, without any transport.
#include "device/device_state.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "device/options.hpp"

namespace velmora::sim {
namespace {

// One table row; value is compared only when field is named.
struct RequestCase {
  std::string keyword, args;
  std::string answer;  // "ok" or the error reason
  std::string field;   // status field the request changes (empty: none checked)
  nlohmann::json value;
};

// Readable case names in test listings.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.keyword << " " << c.args; }

class PanelRequest : public ::testing::TestWithParam<RequestCase> {};

// Each row starts from a fresh initial state, so rows can't influence each other.
TEST_P(PanelRequest, AnswersAndShowsTheResultInTheStatus) {
  const auto& c = GetParam();
  auto s = initial_state();
  const auto before = status_json(s);
  const auto o = apply_panel_request(s, c.keyword, c.args);
  // An empty result means the keyword is unknown; stopping here keeps the dereferences below
  // valid.
  ASSERT_TRUE(o);
  EXPECT_EQ(o->ok ? "ok" : o->text, c.answer);
  const auto after = status_json(s);
  // Rows without a field are the refused requests, and for them the whole status must stay equal,
  // not just one entry.
  if (!c.field.empty()) {
    EXPECT_EQ(after.at(c.field), c.value);
  } else {
    EXPECT_EQ(before, after) << "a refused request changes nothing";
  }
}

// Three refusals are told apart: `range` for a known key with a value outside its limits
// (vol=18.5), `key` for an unknown key (gain), and `arg` for text that doesn't parse. The exponent
// form vol=1e1 counts as `arg`, although 10 would be in range. The bw rows check derived fields:
// 50 gives bwHi 2327 and 0 gives bwLo 600. Names come from the row index, so inserting a row
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, PanelRequest,
                         ::testing::Values(RequestCase{"MODE", "N", "ok", "mode", "N"},
                                           RequestCase{"MODE", "B", "ok", "mode", "B"},
                                           RequestCase{"MODE", "X", "arg", "", nullptr},
                                           RequestCase{"MODE", "", "arg", "", nullptr},
                                           RequestCase{"LEARN", "", "ok", "learn", "run"},
                                           RequestCase{"CTRL", "APP", "ok", "ctrl", "APP"},
                                           RequestCase{"CTRL", "MIX JUMP", "ok", "takeover",
                                                       "JUMP"},
                                           RequestCase{"CTRL", "POT SLOW", "arg", "", nullptr},
                                           RequestCase{"CTRL", "", "arg", "", nullptr},
                                           RequestCase{"WIFI", "off", "ok", "wifi", false},
                                           RequestCase{"WIFI", "maybe", "arg", "", nullptr},
                                           RequestCase{"STREAM", "on", "ok", "spec", true},
                                           RequestCase{"SET", "vol=7.5", "ok", "vol", 7.5},
                                           RequestCase{"SET", "off=-20", "ok", "off", -20},
                                           RequestCase{"SET", "bw=50", "ok", "bwHi", 2327},
                                           RequestCase{"SET", "bw=0", "ok", "bwLo", 600},
                                           RequestCase{"SET", "vol=18.5", "range", "", nullptr},
                                           RequestCase{"SET", "reso=-1", "range", "", nullptr},
                                           RequestCase{"SET", "gain=1", "key", "", nullptr},
                                           RequestCase{"SET", "vol=", "arg", "", nullptr},
                                           RequestCase{"SET", "vol=1e1", "arg", "", nullptr},
                                           RequestCase{"SET", "vol", "arg", "", nullptr}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// Unlike a refusal, an unknown keyword yields no outcome at all. Keywords are case-sensitive, so
// `mode` is as unknown as `FOO`.
TEST(PanelRequest, UnknownKeywordIsNotAPanelRequest) {
  auto s = initial_state();
  EXPECT_FALSE(apply_panel_request(s, "FOO", ""));
  EXPECT_FALSE(apply_panel_request(s, "mode", "F"));
}

// Walks one state through a whole learning run, so the order of the steps matters: LEARN and CLEAR
// are refused while it is running and accepted after finish_learn.
TEST(PanelRequest, DefaultsAndClearUndoEarlierChanges) {
  auto s = initial_state();
  ASSERT_TRUE(apply_panel_request(s, "SET", "vol=12")->ok);
  ASSERT_TRUE(apply_panel_request(s, "LEARN", "")->ok);
  EXPECT_EQ(apply_panel_request(s, "LEARN", "")->text, "busy learn");
  EXPECT_EQ(apply_panel_request(s, "CLEAR", "")->text, "busy learn");
  // The flag tells whether learning failed: false leaves a profile and returns learn to idle, true
  // leads to `err`.
  finish_learn(s, false);
  EXPECT_TRUE(s.prof);
  EXPECT_EQ(s.learn, "idle");

  ASSERT_TRUE(apply_panel_request(s, "DEFAULTS", "")->ok);
  // DEFAULTS replaces the 12 set at the start with the default of 6.
  EXPECT_EQ(s.values["vol"], 6);
  const auto cleared = apply_panel_request(s, "CLEAR", "");
  EXPECT_TRUE(cleared->ok);
  EXPECT_TRUE(cleared->profile_changed);
  EXPECT_FALSE(s.prof);
}

// start_learn in the outcome reports that a run has to begin; the state itself ends it only
// through finish_learn.
TEST(Learn, FailureLeavesErrAndNoProfile) {
  auto s = initial_state();
  ASSERT_TRUE(apply_panel_request(s, "LEARN", "")->start_learn);
  finish_learn(s, true);
  EXPECT_EQ(s.learn, "err");
  EXPECT_FALSE(s.prof);
}

// With soft takeover, a parameter whose value differs from its potentiometer is listed in pickup
// and keeps its value until the potentiometer passes it. The first half uses a value that can't be
// reached, the second one that can.
TEST(Pots, SoftTakeoverWaitsForThePotentiometerThenFollowsIt) {
  auto s = initial_state();
  ASSERT_TRUE(apply_panel_request(s, "SET", "off=15")->ok);  // beyond the pot's travel
  ASSERT_TRUE(apply_panel_request(s, "CTRL", "POT SOFT")->ok);
  EXPECT_EQ(s.pickup, std::vector<std::string>{"off"});
  // Under POT control, SET is refused with `pot` for a parameter that has a potentiometer, even
  // while it still waits for pickup; vol has none and stays settable.
  EXPECT_EQ(apply_panel_request(s, "SET", "off=1")->text, "pot");
  EXPECT_TRUE(apply_panel_request(s, "SET", "vol=1")->ok) << "no pot on vol";

  bool followed = false;
  // Simulated time, about 300 steps of 0.2, so no real waiting is involved.
  for (double t = 0; t < 60; t += 0.2) {
    move_pots(s, t);
    if (s.pickup.empty()) {
      followed = true;
      EXPECT_DOUBLE_EQ(s.values["off"], s.pots["off"]);
    }
  }
  EXPECT_TRUE(!followed) << "a value beyond the pot's travel is never picked up";

  ASSERT_TRUE(apply_panel_request(s, "SET", "vol=2")->ok);
  // Leaving POT control empties the pickup list and lets SET change off again, which the next step
  // relies on.
  ASSERT_TRUE(apply_panel_request(s, "CTRL", "MIX")->ok);
  EXPECT_TRUE(s.pickup.empty());
  ASSERT_TRUE(apply_panel_request(s, "SET", "off=3")->ok);
  // No takeover word is given here; that off is listed for pickup again shows the earlier SOFT
  // still applies.
  ASSERT_TRUE(apply_panel_request(s, "CTRL", "POT")->ok);
  ASSERT_EQ(s.pickup, std::vector<std::string>{"off"});
  // The time limit keeps the loop finite if the pickup never happens.
  for (double t = 0; t < 60 && !s.pickup.empty(); t += 0.2) move_pots(s, t);
  EXPECT_TRUE(s.pickup.empty()) << "the sweeping pot crosses 3 dB and takes over";
}

// JUMP skips the pickup list: the floor value of -33 gives way to the potentiometer's position
// within the CTRL request itself, and later movements are followed directly.
TEST(Pots, JumpTakeoverAdoptsThePotentiometerAtOnce) {
  auto s = initial_state();
  ASSERT_TRUE(apply_panel_request(s, "SET", "floor=-33")->ok);
  ASSERT_TRUE(apply_panel_request(s, "CTRL", "POT JUMP")->ok);
  EXPECT_TRUE(s.pickup.empty());
  EXPECT_EQ(s.values["floor"], s.pots["floor"]);
  move_pots(s, 3.0);
  EXPECT_EQ(s.values["bw"], s.pots["bw"]);
}

TEST(Records, InfoDescribesSevenParametersWithPotRanges) {
  const auto i = info_json("7g.4", "usb");
  EXPECT_EQ(i["fw"], "7g.4");
  EXPECT_EQ(i["ota"], "usb");
  EXPECT_EQ(i["fs"], 48000);
  EXPECT_EQ(i["fft"], 1024);
  // 48000 / 1024 is 46.875, which a double holds exactly, so plain equality is enough.
  EXPECT_EQ(i["binHz"], 46.875);
  std::vector<std::string> ids;
  bool downward = false;
  for (const auto& p : i["params"]) {
    ids.push_back(p["id"]);
    EXPECT_LT(p["min"].get<double>(), p["max"].get<double>());
    EXPECT_GT(p["step"].get<double>(), 0);
    // potMin and potMax are read only when pot is true, because indexing a const JSON object with
    // an absent key is not allowed. At least one range must run downward, with potMin above
    // potMax.
    if (p.value("pot", false)) downward |= p["potMin"] > p["potMax"];
  }
  // Comparing vectors also fixes the order of the parameters, not only their set.
  EXPECT_EQ(ids,
            (std::vector<std::string>{"off", "floor", "bw", "hfRel", "hfPres", "vol", "reso"}));
  EXPECT_TRUE(downward);
}

// Two fields are changed and exactly those two may appear in the patch. The inner `{"bw"}` builds
// a one-element JSON array, so pickup is sent as the complete list rather than as a difference.
TEST(Records, PatchHoldsOnlyChangedFieldsListsWhole) {
  auto s = initial_state();
  const auto before = status_json(s);
  s.mode = "N";
  s.pickup = {"bw"};
  const auto patch = status_patch(before, status_json(s));
  EXPECT_EQ(patch, (nlohmann::json{{"mode", "N"}, {"pickup", {"bw"}}}));
}

// A missing file raises an error with its full path, and broken JSON makes parse throw; either way
// the calling test fails instead of comparing against an empty value.
nlohmann::json read_fixture(const std::string& name) {
  const std::string path = std::string(VELMORA_FIXTURES_DIR) + "/" + name;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("open fixture " + path);
  return nlohmann::json::parse(in);
}

// The page's tests and benchmarks use the fixture as the device's description: it must stay
// what the virtual device itself sends in "#I".
TEST(Description, FixtureIsWhatTheVirtualDeviceSends) {
  const Options defaults;
  EXPECT_EQ(read_fixture("device-info.json"), info_json(defaults.fw, defaults.ota));
}

// The page draws the same curve from the same table.
TEST(BandEdges, MatchTheCurveThePageDraws) {
  const auto cases = read_fixture("band-edges.json");
  // With an empty table the loop below would pass without checking anything.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const double v = c.at("percent").get<double>();
    const bool open = c.at("open").get<bool>();
    const auto b = band_edges(v);
    EXPECT_EQ(b.open, open) << v;
    // For an open band only the flag is compared; lo and hi count only when the band is closed.
    if (!open) {
      EXPECT_EQ(b.lo, c.at("lo").get<int>()) << v;
      EXPECT_EQ(b.hi, c.at("hi").get<int>()) << v;
    }
  }
}

}  // namespace
}  // namespace velmora::sim

// The "serial" module as the shell calls it: argument checks and failure texts as the page gets
// them, the allowed-port list, a round trip over a real pseudo-terminal with the reader's
// events reaching the shell's Emitter, and the port watcher's list as the page gets it.

#include "serial/serial_module.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pty_pair.hpp"

namespace velmora::serial::testing {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The shell's Emitter as the module sees it: records events for the test to wait on.
class RecordingEmitter final : public shell::Emitter {
 public:
  void emit(std::string_view event, json payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload));
    changed_.notify_all();
  }
  void send(std::uint64_t, json) override {}

  // Waits (generous deadline) until `done` holds; returns the events seen so far.
  std::vector<std::pair<std::string, json>> until(
      const std::function<bool(const std::vector<std::pair<std::string, json>>&)>& done) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return done(events_); });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, json>> events_;
};

// No system ports: only the named ones exist.
PortEnumerator no_system_ports() {
  return [] { return std::vector<PortDescription>{}; };
}

class SerialModuleTest : public ::testing::Test {
 protected:
  // The answer as the page's promise gets it, {"ok": value} or {"err": text}, the way the shell's
  // core turns a throw into a rejection.
  json invoke(const std::string& command, const json& args) {
    json answer = "no answer";
    {
      shell::Responder done([&](bool ok, json value) {
        answer = json{{ok ? "ok" : "err", std::move(value)}};
      });
      try {
        module.invoke(command, args, done);
      } catch (const std::exception& e) {
        done.reject(e.what());
      }
    }
    return answer;
  }

  PtyPair device;
  RecordingEmitter emitter;
  SerialModule module{emitter, AllowedPorts({device.slave_path()}, false, no_system_ports())};
};

TEST_F(SerialModuleTest, RefusesWrongArgumentsWithTheTextThePageGets) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"serial_open",
       {{"baud", 460800}},
       "invalid args `name` for command `serial_open`: missing required argument"},
      {"serial_open",
       {{"name", "/dev/null"}, {"baud", "fast"}},
       "invalid args `baud` for command `serial_open`: expected an unsigned 32-bit integer, got "
       "\"fast\""},
      {"serial_open",
       {{"name", "/dev/null"}, {"baud", 4294967296}},
       "invalid args `baud` for command `serial_open`: expected an unsigned 32-bit integer, got "
       "4294967296"},
      {"serial_write",
       {{"data", 5}},
       "invalid args `data` for command `serial_write`: expected a string, got 5"},
      {"serial_close",
       {{"gen", -1}},
       "invalid args `gen` for command `serial_close`: expected an unsigned integer, got -1"},
      {"serial_write", {{"data", "x\n"}}, "port not open"},
      {"serial_open", {{"name", "/dev/null"}, {"baud", 460800}}, "not a serial port: /dev/null"},
      {"serial_erase", json::object(), "command `serial_erase` not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invoke(c.command, c.args), json({{"err", c.error}}))
        << c.command << " " << c.args.dump();
  }
}

TEST_F(SerialModuleTest, ListsOnlyThePortsItMayOpen) {
  EXPECT_EQ(invoke("serial_list", json::object()),
            json({{"ok", json::array({json{{"name", device.slave_path()},
                                           {"label", device.slave_path()},
                                           {"usb", false}}})}}));
}

TEST_F(SerialModuleTest, RoundTripReachesThePageAsEvents) {
  EXPECT_EQ(invoke("serial_open", {{"name", device.slave_path()}, {"baud", 460800}}),
            json({{"ok", 1}}));
  EXPECT_EQ(invoke("serial_write", {{"data", "MODE N\n"}}), json({{"ok", nullptr}}));
  EXPECT_EQ(device.read(7), "MODE N\n");

  device.write("#A MODE ok\r\n");
  auto events = emitter.until([](const auto& seen) { return !seen.empty(); });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].first, "serial-lines");
  EXPECT_EQ(events[0].second, json::array({"#A MODE ok"}));

  // An older generation closes nothing; the current one closes the port.
  EXPECT_EQ(invoke("serial_close", {{"gen", 0}}), json({{"ok", nullptr}}));
  EXPECT_EQ(invoke("serial_write", {{"data", "x\n"}}), json({{"ok", nullptr}}));
  EXPECT_EQ(invoke("serial_close", {{"gen", 1}}), json({{"ok", nullptr}}));
  EXPECT_EQ(invoke("serial_write", {{"data", "x\n"}}), json({{"err", "port not open"}}));
}

TEST_F(SerialModuleTest, ADeviceThatGoesAwayIsReportedOnce) {
  ASSERT_EQ(invoke("serial_open", {{"name", device.slave_path()}, {"baud", 460800}}),
            json({{"ok", 1}}));
  device.close_master();
  const auto events = emitter.until(
      [](const auto& seen) { return !seen.empty() && seen.back().first == "serial-closed"; });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "serial-closed");
  EXPECT_TRUE(events.back().second.is_string()) << events.back().second.dump();
  EXPECT_EQ(invoke("serial_write", {{"data", "x\n"}}), json({{"err", "port not open"}}));
}

// The port watcher's list reaches the page as "serial-ports", the same list serial_list answers.
TEST(SerialModulePorts, ANamedPortThatAppearsIsToldWithWhatSerialListAnswers) {
  char dir[] = "/tmp/velmora-module-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::filesystem::path folder = dir;
  const std::string link = (folder / "ttyVELMORA").string();
  {
    PtyPair device;
    RecordingEmitter emitter;
    SerialModule module{emitter, AllowedPorts({link}, false, no_system_ports())};
    std::filesystem::create_symlink(device.slave_path(), link);
    const auto events = emitter.until([](const auto& seen) { return !seen.empty(); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "serial-ports");
    json listed = "no answer";
    {
      shell::Responder done([&](bool, json value) { listed = std::move(value); });
      module.invoke("serial_list", json::object(), done);
    }
    EXPECT_EQ(events[0].second, listed);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace velmora::serial::testing

// The real application under Xvfb, driven through WebKitWebDriver: window, embedded page, bridge,
// serial service over a pseudo-terminal, the websocket module against a local echo server, and
// local storage across a restart.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app_environment.hpp"
#include "peers.hpp"

namespace velmora::apptest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST_F(App, WindowOpensAtItsSizeAndKeepsItsMinimum) {
  const auto rect = app->rect();
  EXPECT_EQ(rect["width"], 1280);
  EXPECT_EQ(rect["height"], 880);
  EXPECT_EQ(app->run("return [innerWidth, innerHeight];"), json::array({1280, 880}));
  EXPECT_EQ(app->run("return document.title;"), "ZELVAN Velmora");

  app->set_rect(100, 100);
  EXPECT_EQ(app->run("return [innerWidth, innerHeight];"), json::array({380, 360}));
  app->set_rect(1600, 1000);
  EXPECT_EQ(app->run("return [innerWidth, innerHeight];"), json::array({1600, 1000}));
}

TEST_F(App, ZoomKeysDoNotZoom) {
  const std::string ctrl = "\xEE\x80\x89";  // WebDriver's Control key, U+E009
  json keys = json::array();
  for (const char* key : {"+", "=", "-", "+"}) {
    keys.push_back({{"type", "keyDown"}, {"value", ctrl}});
    keys.push_back({{"type", "keyDown"}, {"value", key}});
    keys.push_back({{"type", "keyUp"}, {"value", key}});
    keys.push_back({{"type", "keyUp"}, {"value", ctrl}});
  }
  app->run("window.keysSeen = 0; addEventListener('keyup', () => ++keysSeen); return null;");
  app->actions(json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", keys}}}));
  // The keys reached the page, and the page kept its scale.
  ASSERT_TRUE(app->wait_until("return keysSeen >= 8;"));
  EXPECT_EQ(app->run("return [innerWidth, innerHeight, devicePixelRatio];"),
            json::array({1280, 880, 1}));
}

TEST_F(App, ServesTheEmbeddedPageWithTheBridge) {
  EXPECT_EQ(app->url(), "velmora://localhost/index.html");
  // The very script of the built document runs in the window.
  const auto built = read_file(env("VELMORA_PAGE"));
  const auto script = app->run("return document.querySelector('script[type=module]').textContent;");
  ASSERT_TRUE(script.is_string());
  EXPECT_NE(built.find(script.get<std::string>()), std::string::npos);
  EXPECT_EQ(app->run("return [typeof window.__VELMORA_IPC__, "
                     "document.getElementById('logPauseTxt').textContent];"),
            json::array({"object", "Pause"}));

  const auto bridge = app->run(
      "const d = Object.getOwnPropertyDescriptor(window, '__VELMORA_IPC__');"
      "const b = window.__VELMORA_IPC__;"
      "return [d.writable, d.configurable, typeof b.invoke, typeof b.listen, typeof b.channel,"
      "        Object.isFrozen(b)];");
  EXPECT_EQ(bridge, json::array({false, false, "function", "function", "function", true}));
}

TEST_F(App, RefusesNavigationAwayAndNewWindows) {
  EXPECT_EQ(app->run("return window.open('about:blank') === null;"), true);
  app->run("location.href = 'http://127.0.0.1:9/'; return null;");
  // A refused navigation leaves the page in place, bridge and all.
  EXPECT_TRUE(app->wait_until("return typeof window.__VELMORA_IPC__ === 'object';"));
  EXPECT_EQ(app->url(), "velmora://localhost/index.html");
}

TEST_F(App, SerialListAnswersAnArrayOfPorts) {
  const auto answer = invoke("serial_list", json::object());
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  ASSERT_TRUE(answer["ok"].is_array());
  for (const auto& port : answer["ok"]) EXPECT_TRUE(port["name"].is_string()) << port.dump();
}

TEST_F(App, RefusesWhatThePermissionSetAndTheArgumentsDoNotAllow) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"fs_read_file",
       {{"path", "/etc/passwd"}},
       "command `fs_read_file` is not allowed on window `main`"},
      {"plugin:shell|execute", json::object(),
       "command `plugin:shell|execute` is not allowed on window `main`"},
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
      {"ws_connect",
       {{"url", "ws://127.0.0.1:1/"}},
       "invalid args `channel` for command `ws_connect`: missing required argument"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invoke(c.command, c.args), json({{"err", c.error}}))
        << c.command << " " << c.args.dump();
  }
  // Arguments that are not an object of named fields.
  EXPECT_EQ(
      app->await("return await window.__VELMORA_IPC__.invoke('serial_write', [1]);"),
      json({{"err",
             "invalid args for command `serial_write`: expected an object of named arguments"}}));
}

TEST_F(App, SerialRoundTripThroughAPseudoTerminal) {
  PtyPair pty;
  app->run(
      "window.got = {lines: [], closed: []};"
      "const ipc = window.__VELMORA_IPC__;"
      "window.subscribed = Promise.all([ipc.listen('serial-lines', p => got.lines.push(...p)),"
      "                                 ipc.listen('serial-closed', p => got.closed.push(p))]);"
      "return null;");
  ASSERT_EQ(app->await("await window.subscribed; return true;"), json({{"ok", true}}));

  const auto opened = invoke("serial_open", {{"name", pty.slave_name()}, {"baud", 460800}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  ASSERT_TRUE(opened["ok"].is_number_unsigned()) << opened.dump();
  EXPECT_GE(opened["ok"].get<std::uint64_t>(), 1u);

  EXPECT_EQ(invoke("serial_write", {{"data", "#HELLO 1\n"}}), json({{"ok", nullptr}}));
  EXPECT_EQ(invoke("serial_write", {{"data", "MODE 2\n"}}), json({{"ok", nullptr}}));
  EXPECT_EQ(pty.read_until("MODE 2\n", 20s), "#HELLO 1\nMODE 2\n");

  pty.write("#HELLO\r\n#S {\"mode\":2}\nüñí\n");
  ASSERT_TRUE(app->wait_until("return got.lines.length >= 3;"));
  EXPECT_EQ(app->run("return got.lines;"), json::array({"#HELLO", "#S {\"mode\":2}", "üñí"}));

  pty.close_master();
  ASSERT_TRUE(app->wait_until("return got.closed.length > 0;"));
  const auto closed = app->run("return got.closed;");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_TRUE(closed[0].is_string() && !closed[0].get<std::string>().empty()) << closed.dump();
}

TEST_F(App, WebSocketRoundTripWithALocalServer) {
  EchoServer server;
  const auto url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/";
  const auto connected = app->await(
      "window.received = [];"
      "const ch = window.__VELMORA_IPC__.channel(m => received.push(m));"
      "return await window.__VELMORA_IPC__.invoke('ws_connect', {url: args[0], channel: ch});",
      json::array({url}));
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();
  const auto id = connected["ok"];
  ASSERT_TRUE(id.is_number_unsigned());

  for (const auto* text : {"#PING", "MODE 1", "ünïcode ✓"})
    EXPECT_EQ(invoke("ws_send", {{"id", id}, {"message", {{"type", "Text"}, {"data", text}}}}),
              json({{"ok", nullptr}}));
  ASSERT_TRUE(app->wait_until("return received.length >= 3;"));
  EXPECT_EQ(app->run("return received.slice(0, 3);"),
            json::array({{{"type", "Text"}, {"data", "#PING"}},
                         {{"type", "Text"}, {"data", "MODE 1"}},
                         {{"type", "Text"}, {"data", "ünïcode ✓"}}}));

  const json close = {{"type", "Close"},
                      {"data", {{"code", 1000}, {"reason", "Disconnected by client"}}}};
  EXPECT_EQ(invoke("ws_send", {{"id", id}, {"message", close}}), json({{"ok", nullptr}}));
  EXPECT_EQ(server.close_seen(20s), std::make_pair(1000, std::string("Disconnected by client")));
  // The connection is released: the id no longer names anything.
  const auto after =
      invoke("ws_send", {{"id", id}, {"message", {{"type", "Text"}, {"data", "late"}}}});
  ASSERT_TRUE(after.contains("err")) << after.dump();
}

TEST_F(App, WebSocketConnectFailuresRejectWithTheClientsText) {
  const auto closed_port = free_port();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ws://127.0.0.1:" + std::to_string(closed_port) + "/", "connect: Connection refused"},
      {"wss://127.0.0.1:81/",
       "invalid URL `wss://127.0.0.1:81/`: unsupported scheme `wss` (only ws is supported)"},
      {"ws://127.0.0.1:81:81/",
       "invalid URL `ws://127.0.0.1:81:81/`: port must be a number from 1 to 65535"},
  };
  for (const auto& [url, error] : cases)
    EXPECT_EQ(app->await("return await window.__VELMORA_IPC__.invoke('ws_connect', {url: args[0],"
                         "channel: window.__VELMORA_IPC__.channel(() => {})});",
                         json::array({url})),
              json({{"err", error}}))
        << url;
}

// Two runs of the application: what the page stored in the first is there in the second.
TEST(AppRestart, LocalStorageSurvivesARestart) {
  {
    Session first(AppEnvironment::driver(), env("VELMORA_AUTOMATION_BIN"));
    first.run(
        "localStorage.setItem('vl.lang', 'it'); localStorage.setItem('vl.host', '192.0.2.7');"
        "return null;");
  }
  Session second(AppEnvironment::driver(), env("VELMORA_AUTOMATION_BIN"));
  EXPECT_EQ(
      second.run("return [localStorage.getItem('vl.lang'), localStorage.getItem('vl.host')];"),
      json::array({"it", "192.0.2.7"}));
}

// Without a display the application stops at once with its own text.
TEST(AppStart, FailsWithItsOwnTextWithoutADisplay) {
  char file[] = "/tmp/velmora-stderr-XXXXXX";
  const int fd = mkstemp(file);
  ::close(fd);
  const std::string saved_display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  int status;
  {
    Process app({env("VELMORA_BIN")}, file);
    status = app.wait(60s);
  }
  if (!saved_display.empty()) setenv("DISPLAY", saved_display.c_str(), 1);
  const auto err = read_file(file);
  std::filesystem::remove(file);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1) << "still running";
  EXPECT_TRUE(err.starts_with("error while running the Velmora app: ")) << err;
}

}  // namespace
}  // namespace velmora::apptest

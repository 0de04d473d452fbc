#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include "app.hpp"

namespace velmora::shell {
namespace {

TEST(Permissions, MainWindowAllowsExactlyTheSerialWebSocketAndStorageCommands) {
  const auto set = main_permissions();
  EXPECT_EQ(set.window, "main");
  EXPECT_TRUE(set.events);
  EXPECT_EQ(set.commands, (std::set<std::string, std::less<>>{
                              "serial_list", "serial_open", "serial_write", "serial_close",
                              "ws_connect", "ws_send", "storage_measure"}));
  for (const auto* refused :
       {"fs_read", "shell_open", "plugin:websocket|connect", "serial_List", ""})
    EXPECT_EQ(refuse_command(set, refused),
              "command `" + std::string(refused) + "` is not allowed on window `main`");
  EXPECT_EQ(refuse_command(set, "serial_open"), std::nullopt);
  EXPECT_EQ(refuse_events(PermissionSet{.window = "w", .commands = {}, .events = false}),
            "events are not allowed on window `w`");
}

TEST(Requests, ParsesTheBridgeEnvelope) {
  auto invoke =
      std::get<InvokeRequest>(parse_request(R"({"kind":"invoke","command":"serial_list"})"));
  EXPECT_EQ(invoke.command, "serial_list");
  EXPECT_EQ(invoke.args, nlohmann::json::object());
  EXPECT_EQ(
      std::get<ListenRequest>(parse_request(R"({"kind":"listen","event":"serial-lines"})")).event,
      "serial-lines");
  EXPECT_EQ(std::get<UnlistenRequest>(parse_request(R"({"kind":"unlisten","id":3})")).id, 3u);

  const std::pair<const char*, const char*> bad[] = {
      {"not json", "malformed request"},
      {"[1]", "malformed request"},
      {R"({"command":"x"})", "request without `kind`"},
      {R"({"kind":"invoke"})", "request without `command`"},
      {R"({"kind":"invoke","command":""})", "request field `command` must be a non-empty string"},
      {R"({"kind":"invoke","command":"x","args":[1]})",
       "invalid args for command `x`: expected an object of named arguments"},
      {R"({"kind":"listen","event":5})", "request field `event` must be a non-empty string"},
      {R"({"kind":"unlisten","id":"1"})", "request field `id` must be a number"},
      {R"({"kind":"emit","event":"x"})", "unknown request kind `emit`"},
  };
  for (const auto& [text, error] : bad) {
    try {
      parse_request(text);
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), error) << text;
    }
  }
}

TEST(Origin, OnlyTheAppsOwnPage) {
  const std::pair<const char*, bool> cases[] = {
      {"velmora://localhost/index.html", true},
      {"velmora://localhost/", true},
      {"velmora://localhost", true},
      {"velmora://localhost?x=1", true},
      {"velmora://localhost.evil.example/index.html", false},
      {"velmora://localhost:8080/index.html", false},
      {"http://localhost/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, ok] : cases)
    EXPECT_EQ(is_app_origin(uri, "velmora://localhost"), ok) << uri;
}

TEST(Navigation, OnlyThePageItselfAndThenOnlyItsFragments) {
  struct Case {
    const char* uri;
    bool before_load;
    bool after_load;
  };
  const Case cases[] = {
      {"velmora://localhost/index.html", true, false},
      {"velmora://localhost/index.html#", false, true},
      {"velmora://localhost/index.html#log", false, true},
      {"velmora://localhost/wifi", false, false},
      {"velmora://localhost/", false, false},
      {"velmora://localhost", false, false},
      {"velmora://localhost/index.html?x=1", false, false},
      {"velmora://localhost/index.htmlx", false, false},
      {"velmora://localhost/index.html/", false, false},
      {"velmora://localhost/#index.html", false, false},
      {"velmora://localhost.evil.example/index.html", false, false},
      {"http://localhost/index.html", false, false},
      {"data:text/html,<p>x</p>", false, false},
      {"about:blank", false, false},
      {"about:srcdoc", false, false},
      {"", false, false},
  };
  const std::string_view page = "velmora://localhost/index.html";
  for (const auto& c : cases) {
    EXPECT_EQ(may_navigate(c.uri, page, false), c.before_load) << c.uri;
    EXPECT_EQ(may_navigate(c.uri, page, true), c.after_load) << c.uri;
  }
  EXPECT_FALSE(may_navigate("velmora://localhost/index.html", "", false));
}

TEST(Downloads, OnlyDataThePageMadeItself) {
  const std::pair<const char*, bool> cases[] = {
      {"blob:velmora://localhost/0b5f3c1e-9d1a-4f4e-8a53-2c1d7e6f9a10", true},
      {"blob:velmora://localhost/x", true},
      {"blob:velmora://localhost/", false},
      {"blob:velmora://localhost", false},
      {"blob:velmora://localhost.evil.example/x", false},
      {"blob:velmora://localhost:8080/x", false},
      {"blob:null/0b5f3c1e", false},
      {"blob:http://127.0.0.1/x", false},
      {"velmora://localhost/index.html", false},
      {"data:application/json,{}", false},
      {"BLOB:velmora://localhost/x", false},
      {"", false},
  };
  for (const auto& [uri, ok] : cases) EXPECT_EQ(is_app_blob(uri, "velmora://localhost"), ok) << uri;
}

}  // namespace
}  // namespace velmora::shell

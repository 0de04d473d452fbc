/*
 * Checks the rules that stand between the page and the native side: which commands and events a
 * window may use, which requests are well formed and carry the right token, and which addresses
 * the page may load, open or download. Each test stands alone and calls the functions directly
 * with literal input; only kToken is shared, by the request tests, which put it into the text and
 * also pass it as the expected token. Refusals are compared word for word, so rewording a message
 * in the shell code breaks these tests.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include "app.hpp"
#include "shell/backend.hpp"
#include "shell/bridge_token.hpp"
#include "shell/shell.hpp"

namespace velmora::shell {
namespace {

// The set is compared whole, so adding a command to the main window fails here until this list is
// changed too.
TEST(Permissions, MainWindowAllowsExactlyTheSerialWebSocketAndStorageCommands) {
  const auto set = main_permissions();
  EXPECT_EQ(set.window, "main");
  EXPECT_TRUE(set.events);
  EXPECT_EQ(set.commands, (std::set<std::string, std::less<>>{
                              "serial_list", "serial_open", "serial_write", "serial_close",
                              "ws_connect", "ws_send", "storage_measure"}));
  // Names match exactly and by case: `serial_List` is refused although `serial_list` is allowed.
  // The message quotes the name as given, so even the empty name yields a refusal, with nothing
  // between the backquotes.
  for (const auto* refused :
       {"fs_read", "shell_open", "plugin:websocket|connect", "serial_List", ""})
    EXPECT_EQ(refuse_command(set, refused),
              "command `" + std::string(refused) + "` is not allowed on window `main`");
  // An empty optional means allowed; a refusal is the message itself.
  EXPECT_EQ(refuse_command(set, "serial_open"), std::nullopt);
  // Events have a switch of their own, separate from the command list.
  EXPECT_EQ(refuse_events(PermissionSet{.window = "w", .commands = {}, .events = false}),
            "events are not allowed on window `w`");
}

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(Requests, ParsesTheBridgeEnvelope) {
  // The body supplies the rest of the object with its closing brace, so
  // `"kind":"unlisten","id":3}` becomes a complete request with the token in front.
  const auto parse = [](std::string body) {
    return parse_request(std::string(R"({"token":")") + kToken + "\"," + body, kToken);
  };
  // The request has no `args`, and the parser fills in an empty object, so a command gets an
  // object even when the page passes nothing.
  auto invoke = std::get<InvokeRequest>(parse(R"("kind":"invoke","command":"serial_list"})"));
  EXPECT_EQ(invoke.command, "serial_list");
  EXPECT_EQ(invoke.args, nlohmann::json::object());
  EXPECT_EQ(std::get<ListenRequest>(parse(R"("kind":"listen","event":"serial-lines"})")).event,
            "serial-lines");
  EXPECT_EQ(std::get<UnlistenRequest>(parse(R"("kind":"unlisten","id":3})")).id, 3u);

  const std::string with = std::string(R"({"token":")") + kToken + "\",";
  const std::string no_token = "refused: the request does not carry the bridge's token";
  // Each row breaks one rule and names the error expected for it. The token rows also leave out or
  // spoil something later where they can: `"kind":"emit"` with a bad token must report the token,
  // not the unknown kind. The last three rows hold 63 characters, 65 characters, and 64 with only
  // the first one changed from 0 to 1.
  const std::pair<std::string, std::string> bad[] = {
      {"not json", "malformed request"},
      {"[1]", "malformed request"},
      {with + R"("command":"x"})", "request without `kind`"},
      {with + R"("kind":"invoke"})", "request without `command`"},
      {with + R"("kind":"invoke","command":""})",
       "request field `command` must be a non-empty string"},
      {with + R"("kind":"invoke","command":"x","args":[1]})",
       "invalid args for command `x`: expected an object of named arguments"},
      {with + R"("kind":"listen","event":5})", "request field `event` must be a non-empty string"},
      {with + R"("kind":"unlisten","id":"1"})", "request field `id` must be a number"},
      {with + R"("kind":"emit","event":"x"})", "unknown request kind `emit`"},
      // The token is checked before anything else of the request.
      {R"({"kind":"invoke","command":"serial_list"})", no_token},
      {R"({"token":null,"kind":"emit"})", no_token},
      {R"({"token":["x"],"kind":"listen","event":"x"})", no_token},
      {R"({"token":"","kind":"listen","event":"x"})", no_token},
      {std::string(R"({"token":")") + std::string(kToken).substr(1) + R"(","kind":"emit"})",
       no_token},
      {std::string(R"({"token":")") + kToken + R"(0","kind":"emit"})", no_token},
      {std::string(R"({"token":"1)") + std::string(kToken).substr(1) + R"(","kind":"emit"})",
       no_token},
  };
  for (const auto& [text, error] : bad) {
    // Only std::invalid_argument is accepted; an exception of another type escapes and fails the
    // test.
    try {
      parse_request(text, kToken);
      // Reached only when the bad request was parsed without an error. It records the failure and
      // lets the remaining rows run.
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), error) << text;
    }
  }
}

// The token as made, compared and put into the bridge script.
TEST(BridgeToken, RandomHexComparedWholeAndInjectedOnce) {
  // Two tokens are made so that the second can show that a call does not repeat the first, and can
  // serve below as a wrong token of the right length.
  const auto a = make_bridge_token();
  const auto b = make_bridge_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
  // Besides the equal token: a different one of the same length, a prefix of 63 characters, the
  // whole token with one character more, and nothing. Comparing only the shared length would
  // wrongly accept the prefix and the longer one.
  const std::pair<std::string, bool> compared[] = {
      {a, true}, {b, false}, {a.substr(0, 63), false}, {a + "0", false}, {"", false},
  };
  for (const auto& [given, same] : compared) EXPECT_EQ(same_token(given, a), same) << given;
  EXPECT_FALSE(same_token("", "")) << "no token is never a match";

  const std::string script = "const t = \"" + std::string(kBridgeTokenPlaceholder) + "\";";
  EXPECT_EQ(with_bridge_token(script, a), "const t = \"" + a + "\";");
  // A script without the placeholder is an error, since it would otherwise run without a token and
  // have its requests refused.
  EXPECT_THROW(with_bridge_token("const t = 1;", a), ShellError);
  // The bridge as built carries the placeholder.
  EXPECT_NE(bridge_script().find(kBridgeTokenPlaceholder), std::string_view::npos);
}

TEST(Origin, OnlyTheAppsOwnPage) {
  // The origin must be followed by the end, `/` or `?`. A plain prefix test would also accept the
  // rows where the host name goes on or a port follows.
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
  // One address with two answers: whether it may be opened before the page has loaded, and whether
  // it may be afterwards.
  struct Case {
    const char* uri;
    bool before_load;
    bool after_load;
  };
  // No row is true in both columns. The exact page address is allowed only for the first load;
  // later only the same address with a `#` is, even with an empty fragment, so the page cannot be
  // reloaded or replaced by navigation.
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
  // With no page address set nothing may be opened, not even the address that is otherwise right.
  EXPECT_FALSE(may_navigate("velmora://localhost/index.html", "", false));
}

TEST(Downloads, OnlyDataThePageMadeItself) {
  // What is accepted is `blob:`, the app's origin, a `/` and at least one more character. The
  // match is case-sensitive, so `BLOB:` is refused, and so is a blob whose origin is `null`.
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

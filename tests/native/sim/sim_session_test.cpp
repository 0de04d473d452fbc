// The running simulator as the application meets it: hello and records, every panel request
// with its answer and status change, shared state across links, bad input, the pty surviving a
// reopen, the HTTP pages and a clean exit.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <fstream>

#include "device/options.hpp"
#include "sim_helpers.hpp"

namespace velmora::sim::testing {
namespace {

using nlohmann::json;

TEST(SimHello, UsbAnswersHelloThenSendsRecords) {
  // A version other than the 7g.4 reported without --fw shows that the option reaches the info
  // record.
  SimProcess sim({"--fw", "7g.5"});
  UsbClient usb(sim.pty_link());
  usb.send("#PING");
  usb.send("#HELLO 1");
  const auto hello = usb.wait_prefix("#HELLO");
  ASSERT_TRUE(hello);
  EXPECT_GT(hello->size(), std::string("#HELLO ").size()) << "a free text follows";
  // The records are awaited in the order info, status, profile; info() and status() are read only
  // after theirs have arrived.
  ASSERT_TRUE(usb.wait_prefix("#I {"));
  ASSERT_TRUE(usb.wait_prefix("#S {"));
  const auto profile = usb.wait_prefix("#R ");
  ASSERT_TRUE(profile);
  EXPECT_TRUE(profile->starts_with("#R ff")) << "no profile stored yet";
  const auto info = usb.info();
  EXPECT_EQ(info["fw"], "7g.5");
  EXPECT_EQ(info["ota"], "usb");
  EXPECT_EQ(info["params"].size(), 7u);
  // Only the presence of the keys is checked, so a new status field does not break this test, but
  // a removed or renamed one does.
  const auto s = usb.status();
  for (const char* key : {"mode",  "bwOpen",   "bwLo",  "bwHi",   "learn",  "prof", "load", "lim",
                          "ctrl",  "takeover", "wifi",  "spec",   "pickup", "up",   "ota",  "off",
                          "floor", "bw",       "hfRel", "hfPres", "vol",    "reso"}) {
    EXPECT_TRUE(s.contains(key)) << key;
  }
  // Reading as double accepts the uptime whether it is sent as a whole number or with a fraction.
  EXPECT_TRUE(usb.wait_status([](const json& st) { return st["up"].get<double>() >= 1; }))
      << "uptime patches keep coming";
}

TEST(SimHello, WifiSendsRecordsOnConnectionWithoutHello) {
  SimProcess sim({"--ota", "none"});
  // A bare WsClient is used and nothing is sent on it, so the records can only come from the
  // connection itself.
  WsClient ws(sim.ws_port());
  ASSERT_TRUE(ws.wait_prefix("#I {"));
  ASSERT_TRUE(ws.wait_prefix("#S {"));
  EXPECT_EQ(ws.info()["ota"], "none");
  EXPECT_EQ(ws.status()["wifi"], true);
}

// One row of the request table: what to send, the exact answer, and the status field that must
// then take the given value. An empty field means that the answer alone is checked, as in the rows
// that expect an error.
struct RequestCase {
  std::string keyword, args, answer, field;
  json value;
};

// Readable case names in test listings.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.keyword << " " << c.args; }

class SimRequest : public ::testing::TestWithParam<std::tuple<Transport, RequestCase>> {};

TEST_P(SimRequest, AnswersAndReportsTheResult) {
  const auto& [transport, c] = GetParam();
  // Each case starts its own simulator, so no row depends on what another has changed.
  SimProcess sim;
  auto client = connect(sim, transport);
  EXPECT_EQ(client->request(c.keyword, c.args), c.answer);
  if (!c.field.empty()) {
    EXPECT_TRUE(client->wait_field(c.field, c.value)) << client->status();
  }
}

// Two transports times twelve rows give 24 cases. The row for "bw=20" is checked through bwLo, a
// field other than the one set, so it also covers the value derived from it.
INSTANTIATE_TEST_SUITE_P(
    Table, SimRequest,
    ::testing::Combine(::testing::Values(Transport::kUsb, Transport::kWifi),
                       ::testing::Values(RequestCase{"MODE", "N", "ok", "mode", "N"},
                                         RequestCase{"MODE", "Q", "err arg", "", nullptr},
                                         RequestCase{"CTRL", "APP", "ok", "ctrl", "APP"},
                                         RequestCase{"CTRL", "MIX JUMP", "ok", "takeover", "JUMP"},
                                         RequestCase{"STREAM", "on", "ok", "spec", true},
                                         RequestCase{"SET", "vol=3.5", "ok", "vol", 3.5},
                                         RequestCase{"SET", "bw=20", "ok", "bwLo", 406},
                                         RequestCase{"SET", "vol=99", "err range", "", nullptr},
                                         RequestCase{"SET", "volume=1", "err key", "", nullptr},
                                         RequestCase{"DEFAULTS", "", "ok", "vol", 6},
                                         RequestCase{"CLEAR", "", "ok", "prof", false},
                                         RequestCase{"JUMP", "", "err unknown", "", nullptr})),
    [](const auto& info) {
      // Keywords repeat within the table, and googletest needs unique names, so the index is
      // added. The arguments stay out because names may not hold characters such as "=" or ".".
      const auto& c = std::get<1>(info.param);
      std::string name =
          name_of(std::get<0>(info.param)) + "_" + c.keyword + "_" + std::to_string(info.index);
      return name;
    });

TEST(SimRequests, LearnRunsThenStoresAProfileAndClearRemovesIt) {
  // A learning run of 300 ms keeps the test short yet leaves time to see the "run" state.
  SimProcess sim({"--learn-ms", "300"});
  auto ws = connect(sim, Transport::kWifi);
  ASSERT_EQ(ws->request("LEARN"), "ok");
  EXPECT_TRUE(ws->wait_field("learn", "run"));
  // Both conditions must hold in one status: "idle" alone would not show that the run left a
  // profile behind.
  EXPECT_TRUE(ws->wait_status([](const json& s) { return s["learn"] == "idle" && s["prof"]; }));
  const auto profile = ws->wait_prefix("#R ");
  ASSERT_TRUE(profile);
  EXPECT_FALSE(profile->starts_with("#R ff"));
  // The prefix "#R " takes 3 characters and each of the 128 values two hex digits, 259 in all.
  EXPECT_EQ(profile->size(), 3u + 2 * 128);

  ASSERT_EQ(ws->request("CLEAR"), "ok");
  EXPECT_TRUE(ws->wait_field("prof", false));
  // After CLEAR the profile record is sent again, with the same "ff" start as on a device that has
  // none.
  EXPECT_TRUE(ws->wait_prefix("#R ff"));
}

TEST(SimRequests, StreamingSendsSpectrumFramesUntilSwitchedOff) {
  // At 50 frames a second the wait for the first one is short.
  SimProcess sim({"--spectrum-hz", "50"});
  auto usb = connect(sim, Transport::kUsb);
  ASSERT_EQ(usb->request("STREAM", "on"), "ok");
  const auto frame = usb->wait_prefix("#P ");
  ASSERT_TRUE(frame);
  // Each bin takes two hex digits: 3 + 2 * 2 * 128 makes 515 characters.
  EXPECT_EQ(frame->size(), 3u + 4 * 128) << "input and output halves, 128 bins each";
  ASSERT_EQ(usb->request("STREAM", "off"), "ok");
  EXPECT_TRUE(usb->wait_field("spec", false));
}

TEST(SimRequests, ChangesFromOneLinkReachEveryLink) {
  SimProcess sim;
  auto usb = connect(sim, Transport::kUsb);
  auto ws = connect(sim, Transport::kWifi);
  // One change goes in each direction, and it is awaited on the link that did not ask for it.
  ASSERT_EQ(usb->request("MODE", "B"), "ok");
  EXPECT_TRUE(ws->wait_field("mode", "B"));
  ASSERT_EQ(ws->request("SET", "reso=9"), "ok");
  EXPECT_TRUE(usb->wait_field("reso", 9));
}

TEST(SimRequests, WifiOffDropsWebSocketsUntilSwitchedOnAgain) {
  SimProcess sim;
  auto usb = connect(sim, Transport::kUsb);
  auto ws = connect(sim, Transport::kWifi);
  // WiFi is switched off over USB, because the WebSocket is closed by this request and could not
  // be used to switch it on again.
  ASSERT_EQ(usb->request("WIFI", "off"), "ok");
  EXPECT_TRUE(usb->wait_field("wifi", false));
  EXPECT_TRUE(ws->wait_closed());
  // With WiFi off, the client object can still be made, but its connection must end without any
  // request from the test.
  WsClient refused(sim.ws_port());
  EXPECT_TRUE(refused.wait_closed());
  ASSERT_EQ(usb->request("WIFI", "on"), "ok");
  auto again = connect(sim, Transport::kWifi);
  EXPECT_EQ(again->status()["wifi"], true);
}

TEST(SimRequests, PotentiometersTakeOverInPotMode) {
  SimProcess sim;
  auto ws = connect(sim, Transport::kWifi);
  // This must come before the switch to POT, where SET for this value is refused with "err pot".
  ASSERT_EQ(ws->request("SET", "off=15"), "ok");  // beyond the pot's travel
  ASSERT_EQ(ws->request("CTRL", "POT SOFT"), "ok");
  // Under SOFT a potentiometer is listed in pickup until it meets the value set. As 15 lies out of
  // its reach, "off" stays in the list and the check does not depend on timing.
  EXPECT_TRUE(ws->wait_field("pickup", json::array({"off"})));
  EXPECT_EQ(ws->request("SET", "off=1"), "err pot");
  ASSERT_EQ(ws->request("CTRL", "POT JUMP"), "ok");
  // JUMP lets the potentiometers take over at once, so none is left waiting.
  EXPECT_TRUE(ws->wait_field("pickup", json::array()));
  // The current floor is copied first, and any later status with a different value then proves
  // movement without knowing the numbers.
  const auto floor = ws->status()["floor"];
  EXPECT_TRUE(ws->wait_status([&](const json& s) { return s["floor"] != floor; }))
      << "the floor follows its moving potentiometer";
}

TEST(SimRobustness, BadInputGetsAnErrorOrIsIgnored) {
  SimProcess sim;
  for (const auto t : {Transport::kUsb, Transport::kWifi}) {
    SCOPED_TRACE(name_of(t));
    auto c = connect(sim, t);
    // Neither long line is sent through request(), so the error comes under number 0. One such
    // answer is enough here, whichever of the two lines caused it.
    c->send(std::string(100000, 'x'));
    c->send("#SET " + std::string(30000, '9'));
    EXPECT_TRUE(c->wait_line([](const std::string& l) { return l == "#A 0 err line too long"; }));
    // A keyword with nothing after it is no complete request, and is answered under number 0 as
    // well.
    c->send("#MODE");
    EXPECT_TRUE(
        c->wait_line([](const std::string& l) { return l == "#A 0 err malformed request"; }));
    // Invalid UTF-8 only on the serial line: a WebSocket peer must fail such a text frame.
    const std::string odd = t == Transport::kUsb ? "\xff\xfe" : "\u00fc";
    // No answer is awaited for these three lines: garbage, and an answer and a broken record such
    // as the device itself would send. The requests after them show that the link still works.
    c->send(odd + " garbage {\"json\":");
    c->send("#A 99 ok");
    c->send("#I {broken");
    // Text that is no number gives "err arg", unlike the number 99 in the table above, which gives
    // "err range".
    EXPECT_EQ(c->request("SET", "vol=" + odd), "err arg");
    // The payload is bad on both links, but other checks come first: USB has no open transfer, and
    // WiFi may not transfer at all.
    EXPECT_EQ(c->request("OTA", "DATA 0 00000000 ***"),
              t == Transport::kUsb ? "err state" : "err usb");
    // An unknown OTA word is refused alike on both links, so it is not answered with "err usb"
    // over WiFi.
    EXPECT_EQ(c->request("OTA", "FLASH"), "err arg");
    EXPECT_EQ(c->request("MODE", "F"), "ok") << "still answering";
  }
  auto usb = connect(sim, Transport::kUsb);
  // The content does not matter, as the transfer is aborted before END would check the image.
  const auto image = std::vector<std::uint8_t>(4096, 0xE9);
  ASSERT_EQ(usb->request("OTA", begin_args(image)), "ok 2048");
  // With a transfer open and the offset right, a bad payload now gets as far as the base64 check.
  EXPECT_EQ(usb->request("OTA", "DATA 0 00000000 not-base64!"), "err base64");
  EXPECT_EQ(usb->request("OTA", "ABORT"), "ok");
}

TEST(SimUsb, PortCanBeClosedAndOpenedAgain) {
  SimProcess sim;
  // All rounds use one simulator and one link path; the modes F, N, F make the second and third
  // round ask for a real change.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    UsbClient usb(sim.pty_link());
    ASSERT_TRUE(hello_until_answered(usb));
    EXPECT_EQ(usb.request("MODE", round == 1 ? "N" : "F"), "ok");
    // The port is closed before the next round opens it, so two clients never hold it together.
    usb.close();
  }
}

TEST(SimProcessLife, TermRemovesThePtyLinkAndExitsCleanly) {
  SimProcess sim;
  // This client stays open across the exit, so that the last check can see its port end.
  UsbClient usb(sim.pty_link());
  ASSERT_TRUE(std::filesystem::is_symlink(sim.pty_link()));
  const int status = sim.terminate();
  // terminate() returns -1 when it had to kill the child, and WIFEXITED is false for that value,
  // so a hanging exit fails here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // symlink_status looks at the link itself. Following it would report a leftover link with a
  // vanished target as missing, and the test would pass wrongly.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(sim.pty_link())));
  EXPECT_TRUE(usb.wait_closed()) << "the application's port ends with the device";
}

TEST(SimProcessLife, HelpListsOptionsAndBadOptionsFail) {
  const auto help = run_sim({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("--close-after"), std::string::npos);
  // "x" is not a port number, and the exit status 2 is the one for a wrong command line.
  EXPECT_EQ(run_sim({"--ws-port", "x"}).code, 2);
}

TEST(SimProcessLife, VersionIsOneLineOnStdout) {
  const auto run = run_sim({"--version"});
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(run.out.starts_with("velmora-sim 0.1.0")) << run.out;
  // The first newline must also be the last character, which allows exactly one line. run_sim
  // keeps only lines that end in a newline, so that ending is checked too.
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
  EXPECT_EQ(run.err, "");
}

// A wrong command line: one line naming the fault, then the usage, all on stderr; status 2 and
// nothing started (no "ready" on stdout).
TEST(SimProcessLife, AWrongCommandLineGivesOneLineAndTheUsage) {
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"--bogus"}, "velmora-sim: unknown option --bogus"},
      {{"--ws-port"}, "velmora-sim: option --ws-port needs N"},
      {{"--http-port", "http"}, "velmora-sim: bad value for --http-port N: http"},
      {{"--help=yes"}, "velmora-sim: option --help takes no value"},
  };
  for (const auto& c : cases) {
    const auto run = run_sim(c.args);
    EXPECT_EQ(run.code, 2) << c.first_line;
    EXPECT_EQ(run.out, "") << c.first_line;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line);
    // Everything after the first line must equal help_text(), so a changed usage text needs no
    // change here.
    EXPECT_EQ(run.err.substr(run.err.find('\n') + 1), help_text()) << c.first_line;
  }
}

// Started from another directory without --page, the program serves the page built beside it.
TEST(SimHttp, ServesThePageBesideTheProgramByDefault) {
  const auto built = std::filesystem::path(VELMORA_SIM_PATH).parent_path() / "page/index.html";
  // Stopping here tells a page that was not built from one that is not served.
  ASSERT_TRUE(std::filesystem::is_regular_file(built)) << built;
  SimProcess sim;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect(
      {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(sim.http_port())});
  namespace http = boost::beast::http;
  // 11 stands for HTTP/1.1, which requires the Host field set below.
  http::request<http::empty_body> req{http::verb::get, "/", 11};
  req.set(http::field::host, "127.0.0.1");
  http::write(socket, req);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res);
  EXPECT_EQ(res.result_int(), 200);
  // Both sides are compared byte for byte, so the file is read in binary mode.
  std::ifstream in(built, std::ios::binary);
  const std::string page{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(res.body(), page);
}

TEST(SimHttp, ServesThePageTheWifiPageAndNothingElse) {
  const auto page = std::filesystem::temp_directory_path() / "velmora-sim-test-page.html";
  // The temporary stream is destroyed at the end of this statement, so the page is written and
  // closed before the simulator starts.
  std::ofstream(page) << "<!doctype html><title>control page</title>";
  SimProcess sim({"--page", page.string()});
  namespace beast = boost::beast;
  namespace http = beast::http;
  // Each call opens a connection of its own, so no request depends on the server keeping an
  // earlier one open. The calls block, and the io_context therefore needs no run().
  const auto get = [&](const std::string& target) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect(
        {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(sim.http_port())});
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return res;
  };
  const auto root = get("/");
  EXPECT_EQ(root.result_int(), 200);
  EXPECT_EQ(root.body(), "<!doctype html><title>control page</title>");
  const auto wifi = get("/wifi");
  EXPECT_EQ(wifi.result_int(), 200);
  EXPECT_NE(wifi.body().find("WiFi"), std::string::npos);
  // The target is sent as written, since no client library here shortens the "..", and the server
  // itself has to refuse it.
  EXPECT_EQ(get("/../etc/passwd").result_int(), 404);
  // The page is known only as "/", and a file name like that of the built page is not found.
  EXPECT_EQ(get("/index.html").result_int(), 404);
  std::filesystem::remove(page);
}

}  // namespace
}  // namespace velmora::sim::testing

// Every fault option doing what it says, seen from a client.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "sim_helpers.hpp"
#include "test_image.hpp"

namespace velmora::sim::testing {
namespace {

using nlohmann::json;

// Starts a fresh simulator with fault options for each test and checks what a client sees over USB
// or WiFi: missing, late or refused answers, closed links and malformed records. Most tests begin
// with connect, which returns after the first status record; those that need the greeting or that
// first record themselves build a client directly. Waiting consumes the lines it passes, so a test
// that cares about order has to look at them inside the predicate of that wait.
TEST(SimFaults, DropAnswerLeavesOnlyThatRequestUnanswered) {
  SimProcess sim({"--drop-answer", "MODE,2"});
  auto ws = connect(sim, Transport::kWifi);
  EXPECT_EQ(ws->request("MODE", "N"), "ok");
  // The second MODE, the one the option names. Both requests go out before any answer is read, so
  // the next answer shows whether this one was skipped.
  const auto dropped = ws->send_request("MODE", "B");
  const auto next = ws->send_request("MODE", "F");
  bool saw_dropped = false;
  const auto answer = ws->wait_line([&](const std::string& l) {
    saw_dropped |= l.starts_with("#A " + std::to_string(dropped) + " ");
    return l.starts_with("#A " + std::to_string(next) + " ");
  });
  ASSERT_TRUE(answer);
  EXPECT_FALSE(saw_dropped) << "answers go out in order, so a dropped one never comes";
  EXPECT_TRUE(ws->wait_field("mode", "F")) << "the request itself was carried out";
}

TEST(SimFaults, DelayAnswerSendsItAfterLaterOnes) {
  // Delays the answer to the first OTA ABORT by 400 ms.
  SimProcess sim({"--delay-answer", "OTA.ABORT,1,400"});
  auto usb = connect(sim, Transport::kUsb);
  const auto late = usb->send_request("OTA", "ABORT");
  const auto prompt = usb->send_request("MODE", "N");
  bool late_first = false;
  // Had the late answer come first, this wait would have consumed it, so the predicate notes it.
  ASSERT_TRUE(usb->wait_line([&](const std::string& l) {
    late_first |= l.starts_with("#A " + std::to_string(late) + " ");
    return l.starts_with("#A " + std::to_string(prompt) + " ");
  }));
  EXPECT_FALSE(late_first);
  EXPECT_EQ(usb->wait_answer(late), "ok");
}

TEST(SimFaults, CrcErrorAndResyncSteerTheTransfer) {
  // "2,3" refuses DATA 2, 3 and 4; "6,1024" sends the client back to 1024 at DATA 6. Refused
  // chunks count too.
  SimProcess sim({"--crc-error", "2,3", "--resync", "6,1024"});
  auto usb = connect(sim, Transport::kUsb);
  const auto image = make_image(6000, "7h.4");
  ASSERT_EQ(usb->request("OTA", begin_args(image)), "ok 2048");
  EXPECT_EQ(usb->request("OTA", data_args(image, 0, 2048)), "ok 2048");  // DATA 1
  for (int n = 2; n <= 4; ++n) {
    EXPECT_EQ(usb->request("OTA", data_args(image, 2048, 2048)), "err crc") << n;
  }
  EXPECT_EQ(usb->request("OTA", data_args(image, 2048, 2048)), "ok 4096");          // DATA 5
  // The offset sent is the right one; the refusal comes from the option and moves the transfer
  // back to 1024.
  EXPECT_EQ(usb->request("OTA", data_args(image, 4096, 2048)), "err offset 1024");  // DATA 6
  // Goes on from 1024 through 3072 and 5120 to 6000, the last chunk being 880 bytes. These are
  // DATA 7 to 9, past both faults.
  EXPECT_EQ(send_chunks(*usb, image, 2048, 1024), "");
  EXPECT_EQ(usb->request("OTA", "END"), "ok 7h.4");
}

TEST(SimFaults, CloseAfterDropsTheFirstLinkOnly) {
  // Without a count only one link is closed, so the second connection can stay.
  SimProcess sim({"--close-after", "200"});
  auto ws = connect(sim, Transport::kWifi);
  EXPECT_TRUE(ws->wait_closed());
  auto second = connect(sim, Transport::kWifi);
  EXPECT_EQ(second->request("MODE", "N"), "ok");
}

TEST(SimFaults, CloseAfterHangsUpTheUsbPortAndTheLinkWorksAgain) {
  SimProcess sim({"--close-after", "200"});
  UsbClient first(sim.pty_link());
  ASSERT_TRUE(hello_until_answered(first));
  EXPECT_TRUE(first.wait_closed()) << "the application's port ends as if unplugged";
  // The same path as before, which now leads to the pty that replaced the closed one.
  UsbClient again(sim.pty_link());
  ASSERT_TRUE(hello_until_answered(again));
  EXPECT_EQ(again.request("MODE", "B"), "ok");
}

// When the pty cannot be replaced after a hang-up the USB side is gone, but the device still
// stops cleanly on SIGTERM (it used to end in std::terminate with its link threads running).
TEST(SimFaults, AFailedPtyReplacementStillStopsCleanly) {
  SimProcess sim({"--close-after", "200"});
  UsbClient first(sim.pty_link());
  // With the port open, a non-empty directory takes the link's place: the new pty's link cannot
  // be moved there.
  std::filesystem::remove(sim.pty_link());
  // Has to be in place before the hang-up, because the new pty's link is made then.
  std::filesystem::create_directories(sim.pty_link() + "/taken");
  ASSERT_TRUE(hello_until_answered(first));
  ASSERT_TRUE(first.wait_closed());
  // The old master closes only after the replacement was tried: it really failed, and left
  // nothing of its own behind.
  EXPECT_TRUE(std::filesystem::is_directory(sim.pty_link()));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(sim.dir())) {
    left.push_back(e.path().filename());
  }
  // The whole directory is compared, so a temporary link left by the failed replacement would
  // show.
  EXPECT_EQ(left, std::vector<std::string>{"ttyVELMORA"});
  WsClient ws(sim.ws_port());
  EXPECT_TRUE(ws.wait_prefix("#S {")) << "WiFi goes on without the USB side";
  const int status = sim.terminate();
  // The exit status means something only after a normal exit; std::terminate would end the process
  // by a signal.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SimFaults, NoReturnKeepsTheDeviceAwayAfterReboot) {
  SimProcess sim({"--no-return", "--reboot-ms", "50"});
  auto usb = connect(sim, Transport::kUsb);
  ASSERT_EQ(usb->request("OTA", "REBOOT"), "ok");
  WsClient ws(sim.ws_port());
  EXPECT_TRUE(ws.wait_closed()) << "no network after the restart";
  // Four tries of 500 ms: this wait is meant to run out, and the default 40 would take 20 seconds.
  EXPECT_FALSE(hello_until_answered(*usb, 4));
}

TEST(SimFaults, BadJsonOnceSendsOneMalformedStatusThenAGoodOne) {
  SimProcess sim({"--bad-json-once"});
  WsClient ws(sim.ws_port());
  // connect would already have consumed a status record, and it waits for "#S {"; the shorter
  // prefix matches whatever follows.
  const auto bad = ws.wait_prefix("#S ");
  ASSERT_TRUE(bad);
  // With exceptions off, parse returns a discarded value for bad JSON instead of throwing.
  EXPECT_TRUE(json::parse(bad->substr(3), nullptr, false).is_discarded());
  const auto good = ws.wait_prefix("#S ");
  ASSERT_TRUE(good);
  EXPECT_TRUE(json::parse(good->substr(3)).is_object());
  // The fault is used up for the device, not for each connection, so a new client gets a good
  // record at once.
  WsClient second(sim.ws_port());
  const auto next = second.wait_prefix("#S ");
  ASSERT_TRUE(next);
  EXPECT_FALSE(json::parse(next->substr(3), nullptr, false).is_discarded()) << "once only";
}

TEST(SimFaults, LearnErrorEndsTheLearnWithErr) {
  SimProcess sim({"--learn-error", "--learn-ms", "100"});
  auto ws = connect(sim, Transport::kWifi);
  // "ok" only says that learning started; its failure comes later as a status change.
  ASSERT_EQ(ws->request("LEARN"), "ok");
  EXPECT_TRUE(ws->wait_field("learn", "err"));
  EXPECT_EQ(ws->status()["prof"], false);
}

TEST(SimFaults, DeviceErrorArrivesUnasked) {
  SimProcess sim({"--device-error", "100,overheat"});
  for (const auto t : {Transport::kWifi, Transport::kUsb}) {
    auto c = connect(sim, t);
    // Requests are numbered from 1, so id 0 marks an error that answers none of them.
    EXPECT_TRUE(c->wait_line([](const std::string& l) { return l == "#A 0 err overheat"; }))
        << name_of(t);
  }
}

}  // namespace
}  // namespace velmora::sim::testing

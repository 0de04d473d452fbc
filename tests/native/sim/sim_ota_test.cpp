// Firmware transfer against the running simulator: a whole image with damaged and misplaced
// chunks, the checks at "END", the restart into the new version, and the refusals.
#include <gtest/gtest.h>

#include "sim_helpers.hpp"
#include "test_image.hpp"

namespace velmora::sim::testing {
namespace {

using nlohmann::json;

TEST(SimOta, FullTransferWithDamagedChunksThenRestartRunsTheNewVersion) {
  SimProcess sim({"--fw", "7g.4"});
  auto ws = connect(sim, Transport::kWifi);
  UsbClient usb(sim.pty_link());
  ASSERT_TRUE(hello_until_answered(usb));
  // At 2048 bytes a chunk, 9000 bytes need five: four full ones and a last one of 808.
  const auto image = make_image(9000, "7h.2", 4000);

  // BEGIN is answered with the chunk size to use, DATA with the offset the next chunk must have.
  ASSERT_EQ(usb.request("OTA", begin_args(image)), "ok 2048");
  EXPECT_TRUE(usb.wait_field("ota", "rx"));
  EXPECT_TRUE(ws->wait_field("ota", "rx")) << "every link sees the update";
  ASSERT_EQ(usb.request("OTA", data_args(image, 0, 2048)), "ok 2048");

  // Swapping one letter inside the payload leaves it valid base64, so the refusal comes from the
  // checksum and not from the decoder.
  auto damaged = data_args(image, 2048, 2048);
  damaged[damaged.size() - 10] = damaged[damaged.size() - 10] == 'A' ? 'B' : 'A';
  EXPECT_EQ(usb.request("OTA", damaged), "err crc");
  // This chunk is intact but skips one; the answer names the offset still expected, 2048.
  EXPECT_EQ(usb.request("OTA", data_args(image, 4096, 2048)), "err offset 2048");
  EXPECT_EQ(usb.request("OTA", "DATA 2048 00000000 %%%%"), "err base64");
  // Carrying on from 2048 shows that the three refusals neither ended the transfer nor moved its
  // offset.
  EXPECT_EQ(send_chunks(usb, image, 2048, 2048), "");

  EXPECT_EQ(usb.request("OTA", "END"), "ok 7h.2");
  EXPECT_TRUE(usb.wait_field("ota", "done"));
  EXPECT_EQ(usb.request("OTA", "REBOOT"), "ok");
  EXPECT_TRUE(ws->wait_closed()) << "WiFi connections drop with the restart";

  // The same UsbClient is used on both sides of the restart, while WiFi needs a new connection
  // further down.
  ASSERT_TRUE(hello_until_answered(usb)) << "the device greets again after its restart";
  ASSERT_TRUE(usb.wait_prefix("#I {"));
  EXPECT_EQ(usb.info()["fw"], "7h.2");
  EXPECT_TRUE(usb.wait_field("ota", "idle"));
  auto after = connect(sim, Transport::kWifi);
  EXPECT_EQ(after->info()["fw"], "7h.2");
}

TEST(SimOta, FailedChecksAtEndKeepTheOldVersion) {
  struct Case {
    std::vector<std::uint8_t> image;
    std::string end;
  };
  auto other_chip = make_image(3000, "7h.2");
  // The byte is changed before begin_args sees the image, so the digest matches and the chip check
  // alone refuses it.
  other_chip[12] = 5;
  const Case cases[] = {
      {make_image(3000, ""), "err notvl"},
      {other_chip, "err image chip"},
  };
  SimProcess sim({"--reboot-ms", "200"});
  UsbClient usb(sim.pty_link());
  ASSERT_TRUE(hello_until_answered(usb));
  // No ABORT is sent between cases: a failed END must leave the device ready for the next BEGIN.
  for (const auto& c : cases) {
    ASSERT_EQ(usb.request("OTA", begin_args(c.image)), "ok 2048");
    ASSERT_EQ(send_chunks(usb, c.image, 2048), "");
    EXPECT_EQ(usb.request("OTA", "END"), c.end);
  }
  // The digest announced is not the one of the bytes sent.
  const auto image = make_image(3000, "7h.2");
  auto announced = image;
  // The exclusive or with a non-zero value is sure to change the byte, while the announced size
  // stays right and all chunks are accepted.
  announced[10] ^= 0x55;
  ASSERT_EQ(usb.request("OTA", begin_args(announced)), "ok 2048");
  ASSERT_EQ(send_chunks(usb, image, 2048), "");
  const auto verify = usb.request("OTA", "END");
  EXPECT_TRUE(verify.starts_with("err verify")) << verify;
  EXPECT_TRUE(usb.wait_field("ota", "idle"));

  // REBOOT is accepted without a verified image and must come back with the version it had before.
  EXPECT_EQ(usb.request("OTA", "REBOOT"), "ok");
  ASSERT_TRUE(hello_until_answered(usb));
  ASSERT_TRUE(usb.wait_prefix("#I {"));
  EXPECT_EQ(usb.info()["fw"], "7g.4");
}

TEST(SimOta, RefusalsOverWifiWhileLearningAndForOversizedImages) {
  // Learning lasts a minute here, so it is still running when the last BEGIN arrives.
  SimProcess sim({"--learn-ms", "60000"});
  auto ws = connect(sim, Transport::kWifi);
  auto usb = connect(sim, Transport::kUsb);
  const auto md5 = std::string(32, '0');
  EXPECT_EQ(ws->request("OTA", "BEGIN 4096 " + md5), "err usb");
  // 1310721 is 1280 * 1024 + 1.
  EXPECT_EQ(usb->request("OTA", "BEGIN 1310721 " + md5), "err image size");
  // Both BEGINs above were refused, so no transfer is open for END or LATER to act on.
  EXPECT_EQ(usb->request("OTA", "END"), "err state");
  EXPECT_EQ(usb->request("OTA", "LATER"), "err state");
  ASSERT_EQ(usb->request("LEARN"), "ok");
  EXPECT_EQ(usb->request("OTA", "BEGIN 4096 " + md5), "err busy learn");
}

TEST(SimOta, AbortAndLaterReturnToNormalWork) {
  SimProcess sim({"--ota-chunk", "1024"});
  auto usb = connect(sim, Transport::kUsb);
  const auto image = make_image(2500, "7h.3");
  ASSERT_EQ(usb->request("OTA", begin_args(image)), "ok 1024");
  ASSERT_EQ(usb->request("OTA", data_args(image, 0, 1024)), "ok 1024");
  EXPECT_EQ(usb->request("OTA", "ABORT"), "ok");
  EXPECT_TRUE(usb->wait_field("ota", "idle"));
  // The offset would have been the right one before ABORT; now there is no transfer to continue.
  EXPECT_EQ(usb->request("OTA", data_args(image, 1024, 1024)), "err state");

  // The second attempt starts again at offset 0: 2500 bytes go as 1024, 1024 and 452.
  ASSERT_EQ(usb->request("OTA", begin_args(image)), "ok 1024");
  ASSERT_EQ(send_chunks(*usb, image, 1024), "");
  ASSERT_EQ(usb->request("OTA", "END"), "ok 7h.3");
  EXPECT_EQ(usb->request("OTA", "LATER"), "ok");
  EXPECT_TRUE(usb->wait_field("ota", "idle"));
  EXPECT_EQ(usb->info()["fw"], "7g.4") << "the new version waits for the next power-on";
}

}  // namespace
}  // namespace velmora::sim::testing

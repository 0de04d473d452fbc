// The firmware receiver and the image check, driven as the page's transfer drives them.
#include "device/ota_receiver.hpp"

#include <gtest/gtest.h>

#include <boost/beast/core/detail/base64.hpp>
#include <cstdio>

#include "device/firmware_image.hpp"
#include "test_image.hpp"

namespace velmora::sim {
namespace {

using testing::make_image;

// Drives OtaReceiver through begin, data and end with argument strings built from an image, and
// checks the reply texts, the status and the staged version; the digests, find_version and
// check_image are also tested directly. begin_args announces the size and MD5, data_args cuts one
// chunk and puts its offset and CRC before the Base64 text, and send_all chains the calls and
// stops at the first refusal. The order of calls counts: data or end without a running transfer
// answers "state".
std::string b64(std::span<const std::uint8_t> bytes) {
  namespace d = boost::beast::detail::base64;
  std::string out(d::encoded_size(bytes.size()), '\0');
  out.resize(d::encode(out.data(), bytes.data(), bytes.size()));
  return out;
}

std::string data_args(std::span<const std::uint8_t> image, std::size_t offset, std::size_t n) {
  // The last chunk is cut to what remains: 5000 bytes in chunks of 2048 leave 904 at offset 4096.
  // The offset must not pass the image's end, as the unsigned subtraction would wrap.
  const auto chunk = image.subspan(offset, std::min(n, image.size() - offset));
  // Eight hex digits and the terminating NUL.
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", crc32_of(chunk));
  return std::to_string(offset) + " " + crc + " " + b64(chunk);
}

std::string begin_args(std::span<const std::uint8_t> image) {
  return std::to_string(image.size()) + " " + md5_hex(image);
}

// Sends the whole image in chunks of `n`; the last reply of "END".
OtaReceiver::Reply send_all(OtaReceiver& rx, std::span<const std::uint8_t> image, std::size_t n) {
  const auto begun = rx.begin(begin_args(image));
  if (!begun.ok) return begun;
  for (std::size_t off = 0; off < image.size(); off += n) {
    const auto r = rx.data(data_args(image, off, n));
    if (!r.ok) return r;
    // Each good chunk is answered with the total received so far, which is also the next offset:
    // 4096 bytes in chunks of 1024 give "1024", "2048", "3072" and "4096".
    EXPECT_EQ(r.text, std::to_string(std::min(off + n, image.size())));
  }
  return rx.end();
}

TEST(Digests, KnownValues) {
  const std::string abc = "abc";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(abc.data()), 3);
  EXPECT_EQ(md5_hex(bytes), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5_hex({}), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(crc32_of(bytes), 0x352441C2u);
}

// Bytes at any address: Boost's MD5 reads 32-bit words straight from its input, which the
// sanitizer build reports as undefined at an odd address.
TEST(Digests, BytesAtAnOddAddress) {
  // One byte more than the data, so that the 1000 bytes can start one past the vector's aligned
  // storage.
  std::vector<std::uint8_t> buffer(1001);
  for (std::size_t i = 0; i < 1000; ++i) buffer[i + 1] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::span<const std::uint8_t> odd(buffer.data() + 1, 1000);
  EXPECT_EQ(md5_hex(odd), "10046f077f2082ac19676b8079f1cb1a");
}

TEST(OtaReceiver, ReceivesVerifiesAndStagesTheVersion) {
  const auto image = make_image(5000, "7h.1");  // not a multiple of the chunk: a short last one
  OtaReceiver rx(2048);
  // The reply to BEGIN is the chunk size the receiver was constructed with.
  EXPECT_EQ(rx.begin(begin_args(image)).text, "2048");
  EXPECT_EQ(rx.status(), "rx");
  for (std::size_t off = 0; off < image.size(); off += 2048) {
    ASSERT_TRUE(rx.data(data_args(image, off, 2048)).ok);
  }
  const auto end = rx.end();
  EXPECT_TRUE(end.ok);
  EXPECT_EQ(end.text, "7h.1");
  EXPECT_EQ(rx.status(), "done");
  EXPECT_EQ(rx.staged_version(), "7h.1");
  EXPECT_TRUE(rx.later().ok);
  EXPECT_EQ(rx.status(), "idle");
  EXPECT_EQ(rx.staged_version(), "7h.1") << "a postponed image still starts at the next power-on";
}

TEST(OtaReceiver, RefusesDamagedAndMisplacedChunks) {
  const auto image = make_image(4096, "7h.1");
  OtaReceiver rx(1024);
  ASSERT_EQ(rx.begin(begin_args(image)).text, "1024");
  ASSERT_EQ(rx.data(data_args(image, 0, 1024)).text, "1024");

  // Kept intact, both as the source of the damaged copies and to be sent after all the refusals.
  const auto good = data_args(image, 1024, 1024);
  auto damaged_crc = good;
  // "1024 " takes indexes 0 to 4, so index 5 is the first CRC digit; the swap changes it whatever
  // it was.
  damaged_crc[5] = damaged_crc[5] == '0' ? '1' : '0';  // a digit of the CRC
  auto damaged_data = good;
  // Twenty characters from the end lies before the "==" padding that 1024 bytes produce. The new
  // letter is still valid Base64, so the decoder accepts it and the CRC has to catch the change.
  auto& c = damaged_data[damaged_data.size() - 20];
  c = c == 'A' ? 'B' : 'A';
  // The transfer stands at 1024 throughout, so both a repeated chunk and a skipped one are
  // answered with the offset the device expects.
  const std::pair<std::string, std::string> refusals[] = {
      {damaged_crc, "crc"},
      {damaged_data, "crc"},
      {data_args(image, 0, 1024), "offset 1024"},
      {data_args(image, 2048, 1024), "offset 1024"},
      {"1024 00000000 not*base64", "base64"},
      {"1024 00000000 ", "base64"},
      {"1024 zzzz QUJD", "arg"},
      {"x 00000000 QUJD", "arg"},
      {data_args(image, 1024, 2048), "size"},  // larger than asked for
  };
  for (const auto& [args, reason] : refusals) {
    const auto r = rx.data(args);
    EXPECT_FALSE(r.ok) << args.substr(0, 40);
    EXPECT_EQ(r.text, reason) << args.substr(0, 40);
  }
  EXPECT_EQ(rx.data(good).text, "2048") << "refusals leave the transfer where it was";
  EXPECT_EQ(rx.resync(0).text, "offset 0");
  // The previous resync moved the transfer back to 0, so 9000 is held to 0 as well.
  EXPECT_EQ(rx.resync(9000).text, "offset 0") << "never beyond what was received";
  EXPECT_EQ(send_all(rx, image, 1024).text, "7h.1") << "a new BEGIN starts afresh";
}

TEST(OtaReceiver, EndChecksWholeImage) {
  struct Case {
    std::vector<std::uint8_t> image;
    std::string reason;
  };
  // Each altered image differs in one byte, and its digest is computed after the change. The MD5
  // therefore matches and the refusal comes from the content: byte 0 for the magic, 12 for the
  // chip, 32 for the application.
  auto bad_magic = make_image(2048, "7h.1");
  bad_magic[0] = 0xE8;
  auto other_chip = make_image(2048, "7h.1");
  other_chip[12] = 2;
  auto not_app = make_image(2048, "7h.1");
  not_app[32] = 0;
  const Case cases[] = {
      {make_image(2048, ""), "notvl"},
      {bad_magic, "image magic"},
      {other_chip, "image chip"},
      {not_app, "image app"},
      {make_image(1000, "7h.1"), "image size"},
  };
  for (const auto& c : cases) {
    // A new receiver for each case, so that an empty staged version speaks for that case alone.
    OtaReceiver rx(2048);
    const auto r = send_all(rx, c.image, 2048);
    EXPECT_FALSE(r.ok) << c.reason;
    EXPECT_EQ(r.text, c.reason);
    EXPECT_EQ(rx.staged_version(), "");
  }
}

TEST(OtaReceiver, EndVerifiesDigestAndLength) {
  const auto image = make_image(3000, "7h.1");
  OtaReceiver rx(2048);
  auto other = image;
  // One flipped bit in the last byte keeps the length and changes the digest.
  other[2999] ^= 1;
  ASSERT_TRUE(rx.begin(begin_args(other)).ok);  // the announced digest is of another image
  ASSERT_TRUE(rx.data(data_args(image, 0, 2048)).ok);
  ASSERT_TRUE(rx.data(data_args(image, 2048, 2048)).ok);
  EXPECT_EQ(rx.end().text, "verify md5");

  ASSERT_TRUE(rx.begin(begin_args(image)).ok);
  ASSERT_TRUE(rx.data(data_args(image, 0, 2048)).ok);
  // Only the first chunk was sent, and the length is reported before any digest mismatch.
  EXPECT_EQ(rx.end().text, "verify size 2048 of 3000");
  // A failed END also ends the transfer, so a second one finds nothing to finish.
  EXPECT_EQ(rx.end().text, "state");
}

TEST(OtaReceiver, BeginRefusesBadAnnouncements) {
  OtaReceiver rx(2048);
  // BEGIN checks only the form of the digest; whether it matches shows at END.
  const std::string md5(32, 'a');
  // One byte over the largest size accepted, 1310720, which is announced below.
  EXPECT_EQ(rx.begin("1310721 " + md5).text, "image size");
  EXPECT_EQ(rx.begin("0 " + md5).text, "image size");
  EXPECT_EQ(rx.begin("1000 abc").text, "arg");
  EXPECT_EQ(rx.begin("").text, "arg");
  EXPECT_TRUE(rx.begin("1310720 " + md5).ok);
  rx.expire();
  EXPECT_EQ(rx.data("0 00000000 QUJD").text, "state") << "the device stopped waiting";
  EXPECT_EQ(rx.later().text, "state");
}

TEST(FirmwareImage, VersionMarkerRules) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> image;
    std::string version;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", make_image(2048, "7g.4"), "7g.4"});
  cases.push_back({"fifteen chars", make_image(2048, "123456789012345"), "123456789012345"});
  cases.push_back({"sixteen chars", make_image(2048, "1234567890123456"), ""});
  cases.push_back({"blanks allowed", make_image(2048, "7g 4 beta"), "7g 4 beta"});
  const std::string marker = "VLFW1:ZELVAN-Velmora:";
  auto at_end = make_image(2048, "");
  // The marker's 21 characters, a version of 4 and the NUL make 26, so the NUL falls exactly on
  // the image's last byte and the search must not read past it.
  std::copy(marker.begin(), marker.end(), at_end.end() - 26);
  std::copy_n("7g.9", 4, at_end.end() - 5);
  at_end.back() = 0;
  cases.push_back({"nul is the last byte", at_end, "7g.9"});
  // The valid marker is at 400; an earlier one at 200 is followed directly by a NUL. The search
  // has to go on past the empty version.
  auto empty_then_valid = make_image(2048, "8a.0", 400);
  std::copy(marker.begin(), marker.end(), empty_then_valid.begin() + 200);
  empty_then_valid[200 + marker.size()] = 0;
  cases.push_back({"empty version skipped", empty_then_valid, "8a.0"});
  auto no_nul = make_image(2048, "7g.4");
  // Overwrites the NUL that ends the four-character version of the marker at 100.
  no_nul[100 + marker.size() + 4] = 0x01;
  cases.push_back({"no nul", no_nul, ""});
  for (const auto& c : cases) EXPECT_EQ(find_version(c.image), c.version) << c.name;

  // 1024 bytes is the smallest size accepted.
  EXPECT_EQ(check_image(make_image(1024, "7g.4")).problem, "");
  EXPECT_EQ(check_image(make_image(1023, "7g.4")).problem, "size");
  EXPECT_EQ(check_image(make_image(kMaxImageSize, "7g.4")).version, "7g.4");
}

}  // namespace
}  // namespace velmora::sim

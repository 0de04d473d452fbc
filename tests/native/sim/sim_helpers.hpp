#pragma once
// Small steps shared by the tests that drive the running simulator.

#include <gtest/gtest.h>

#include <boost/beast/core/detail/base64.hpp>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/ota_receiver.hpp"
#include "line_client.hpp"
#include "sim_process.hpp"

namespace velmora::sim::testing {

enum class Transport { kUsb, kWifi };

inline std::string name_of(Transport t) { return t == Transport::kUsb ? "Usb" : "Wifi"; }
inline void PrintTo(Transport t, std::ostream* os) { *os << name_of(t); }

// A client that has received the device's records: over USB after its hello, over WiFi at once.
inline std::unique_ptr<LineClient> connect(const SimProcess& sim, Transport t) {
  std::unique_ptr<LineClient> c;
  if (t == Transport::kUsb) {
    c = std::make_unique<UsbClient>(sim.pty_link());
    c->send("#HELLO 1");
  } else {
    c = std::make_unique<WsClient>(sim.ws_port());
  }
  EXPECT_TRUE(c->wait_prefix("#S {")) << "records from the device";
  return c;
}

// Sends "#HELLO 1" every 500 ms, as the page does, until the device greets.
inline bool hello_until_answered(LineClient& c, int tries = 40) {
  for (int i = 0; i < tries; ++i) {
    c.send("#HELLO 1");
    if (c.wait_line([](const std::string& l) { return l.starts_with("#HELLO"); }, 500ms)) {
      return true;
    }
  }
  return false;
}

inline std::string base64(std::span<const std::uint8_t> bytes) {
  namespace d = boost::beast::detail::base64;
  std::string out(d::encoded_size(bytes.size()), '\0');
  out.resize(d::encode(out.data(), bytes.data(), bytes.size()));
  return out;
}

// "DATA offset crc base64" for the chunk at `offset`.
inline std::string data_args(std::span<const std::uint8_t> image, std::size_t offset,
                             std::size_t chunk) {
  const auto part = image.subspan(offset, std::min(chunk, image.size() - offset));
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", crc32_of(part));
  return "DATA " + std::to_string(offset) + " " + crc + " " + base64(part);
}

inline std::string begin_args(std::span<const std::uint8_t> image) {
  return "BEGIN " + std::to_string(image.size()) + " " + md5_hex(image);
}

// Sends every chunk from `offset` on, following the device's offsets; the first refusal, or "".
inline std::string send_chunks(LineClient& c, std::span<const std::uint8_t> image,
                               std::size_t chunk, std::size_t offset = 0) {
  while (offset < image.size()) {
    const auto a = c.request("OTA", data_args(image, offset, chunk));
    if (!a.starts_with("ok ")) return a;
    offset = std::stoul(a.substr(3));
  }
  return "";
}

}  // namespace velmora::sim::testing

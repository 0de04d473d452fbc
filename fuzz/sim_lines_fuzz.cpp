// The virtual device's line handling, from the line parser through the panel rules to the
// firmware receiver, as a transport feeds it: one input line per call. Lines starting with "!"
// drive the harness instead, so the fuzzer can reach what needs checksums it cannot guess:
//   !IMG n     the next n raw bytes sent as a whole transfer (BEGIN with their MD5, DATA chunks
//              with their CRC-32 and Base64, END)
//   !BEGIN n   BEGIN for the next n raw bytes (size and MD5), nothing else
//   !DATA o n  the next n raw bytes as one DATA chunk at offset o, with their CRC-32
//   !WIFI, !USB  the following lines arrive over a WiFi or the USB session
//   !LONG      a line longer than the transport keeps
//   !DROP      the current session's link ends (the transport detaches it)
// Checked: a request is answered exactly once with its id, every line the device sends is one
// well-formed protocol line, and a transfer of correct chunks ends as the image check says.

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "device/device.hpp"
#include "device/firmware_image.hpp"
#include "device/options.hpp"
#include "device/ota_receiver.hpp"
#include "device/protocol.hpp"

namespace {

namespace sim = velmora::sim;

class FakeSession final : public sim::Session {
 public:
  explicit FakeSession(sim::LinkKind kind) : kind_(kind) {}
  sim::LinkKind kind() const override { return kind_; }
  void send(std::string line, bool) override {
    FUZZ_CHECK(!closed, "nothing is sent on a closed link");
    sent.push_back(std::move(line));
  }
  void close() override { closed = true; }
  std::size_t backlog() const override { return 0; }  // everything is taken at once

  std::vector<std::string> sent;
  bool closed = false;
  bool attached = false;

 private:
  sim::LinkKind kind_;
};

std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) group = group << 8 | (k < n ? bytes[i + k] : 0u);
    for (std::size_t k = 0; k < 4; ++k)
      out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

std::string hex8(std::uint32_t v) {
  std::array<char, 9> buf{};
  std::snprintf(buf.data(), buf.size(), "%08x", v);
  return buf.data();
}

bool is_json_object(std::string_view text) {
  const auto j = nlohmann::json::parse(text, nullptr, false);
  return !j.is_discarded() && j.is_object();
}

bool is_hex(std::string_view text) {
  return text.size() % 2 == 0 &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// One line the device sends: a known form with a well-formed body.
void check_sent_line(std::string_view line) {
  FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos, "one line per send");
  const auto [tag, body] = sim::split_word(line);
  if (tag == "#I" || tag == "#S" || tag == "#E") {
    FUZZ_CHECK(is_json_object(body), "records and patches are JSON objects");
  } else if (tag == "#R" || tag == "#P") {
    FUZZ_CHECK(!body.empty() && is_hex(body), "frames are hex");
  } else if (tag == "#A") {
    const auto [id, rest] = sim::split_word(body);
    const auto [verdict, text] = sim::split_word(rest);
    FUZZ_CHECK(sim::parse_unsigned(id).has_value(), "answers carry a numeric id");
    FUZZ_CHECK(verdict == "ok" || verdict == "err", "answers say ok or err");
  } else {
    FUZZ_CHECK(tag == "#L" || tag == "#HELLO", "only known line kinds are sent");
  }
}

struct Answer {
  bool ok = false;
  std::string text;
};

class Harness {
 public:
  Harness() : device_(io_, options()) { session(sim::LinkKind::kUsb); }
  ~Harness() { device_.stop(); }

  // Feeds one protocol line over the current session and returns the answer it got, if any.
  std::optional<Answer> line(std::string_view text) {
    if (!reopen()) return std::nullopt;
    auto& s = *current_;
    const auto before = s.sent.size();
    device_.on_line(current_, text);
    const auto parsed = sim::parse_line(text);
    std::optional<Answer> answer;
    std::size_t answers = 0;
    for (std::size_t i = before; i < s.sent.size(); ++i) {
      const auto [tag, body] = sim::split_word(s.sent[i]);
      if (tag != "#A") continue;
      ++answers;
      const auto [id, rest] = sim::split_word(body);
      const auto [verdict, reason] = sim::split_word(rest);
      answer = Answer{verdict == "ok", std::string(reason)};
      if (parsed.kind == sim::LineKind::kRequest)
        FUZZ_CHECK(*sim::parse_unsigned(id) == parsed.id, "the answer carries the request's id");
      if (parsed.kind == sim::LineKind::kMalformed)
        FUZZ_CHECK(s.sent[i] == "#A 0 err malformed request", "malformed requests are named");
    }
    const bool answerable =
        parsed.kind == sim::LineKind::kRequest || parsed.kind == sim::LineKind::kMalformed;
    FUZZ_CHECK(answers == (answerable ? 1u : 0u), "requests are answered exactly once");
    if (parsed.kind == sim::LineKind::kHello)
      FUZZ_CHECK(std::any_of(s.sent.begin() + static_cast<std::ptrdiff_t>(before), s.sent.end(),
                             [](const std::string& l) { return l.starts_with("#HELLO "); }),
                 "a hello is answered with the device's hello");
    settle();
    return answer;
  }

  void overlong() {
    if (!reopen()) return;
    const auto before = current_->sent.size();
    device_.on_overlong_line(current_);
    FUZZ_CHECK(
        current_->sent.size() == before + 1 && current_->sent.back() == "#A 0 err line too long",
        "an overlong line is answered once");
    settle();
  }

  void session(sim::LinkKind kind) {
    auto& slot = kind == sim::LinkKind::kUsb ? usb_ : wifi_;
    if (!slot || slot->closed) {
      slot = std::make_shared<FakeSession>(kind);
      device_.attach(slot);
      slot->attached = true;
      settle();
    }
    current_ = slot;
  }

  // A link the device closed is gone; the peer connects again (which a device without WiFi, or
  // one restarting, refuses).
  bool reopen() {
    if (current_->closed) session(current_->kind());
    return !current_->closed;
  }

  void drop() {
    current_->closed = true;
    settle();
    session(current_->kind());
  }

  void transfer(std::span<const std::uint8_t> image) {
    const auto begun = line("#OTA " + next_id() + " BEGIN " + std::to_string(image.size()) + " " +
                            sim::md5_hex(image));
    if (!begun || !begun->ok) return;
    const std::size_t chunk = std::stoul(begun->text);
    FUZZ_CHECK(chunk > 0, "the device asks for chunks of some size");
    for (std::size_t at = 0; at < image.size(); at += chunk) {
      const auto got = data(at, image.subspan(at, std::min(chunk, image.size() - at)));
      FUZZ_CHECK(got && got->ok, "a correct chunk at the expected offset is taken");
      FUZZ_CHECK(got->text == std::to_string(std::min(at + chunk, image.size())),
                 "the answer says how much has arrived");
    }
    const auto ended = line("#OTA " + next_id() + " END");
    FUZZ_CHECK(ended.has_value(), "END is answered");
    const auto check = sim::check_image(image);
    FUZZ_CHECK(ended->ok == check.problem.empty(), "END accepts exactly the images that check");
    if (ended->ok) FUZZ_CHECK(ended->text == check.version, "END names the image's version");
  }

  std::optional<Answer> begin_for(std::span<const std::uint8_t> image) {
    return line("#OTA " + next_id() + " BEGIN " + std::to_string(image.size()) + " " +
                sim::md5_hex(image));
  }

  std::optional<Answer> data(std::size_t offset, std::span<const std::uint8_t> bytes) {
    return line("#OTA " + next_id() + " DATA " + std::to_string(offset) + " " +
                hex8(sim::crc32_of(bytes)) + " " + base64(bytes));
  }

  void check_all_sent() const {
    for (const auto& s : {usb_, wifi_})
      if (s)
        for (const auto& l : s->sent) check_sent_line(l);
  }

 private:
  static const sim::Options& options() {
    static const sim::Options o = [] {
      sim::Options o;
      o.ota_chunk = 256;  // several chunks for a small image
      o.learn_ms = 0;     // timers due at once run when the harness settles
      o.reboot_ms = 0;
      return o;
    }();
    return o;
  }

  // Runs what is due now (finished learning, a restart), and lets transports end closed links.
  void settle() {
    io_.restart();
    io_.poll();
    for (const auto& s : {usb_, wifi_}) {
      if (s && s->closed && s->attached) {
        s->attached = false;
        device_.detach(*s);
      }
    }
  }

  std::string next_id() { return std::to_string(++id_ % 65000); }

  boost::asio::io_context io_;
  sim::Device device_;
  std::shared_ptr<FakeSession> usb_, wifi_, current_;
  unsigned id_ = 0;
};

// "n" or "o n" after a harness command.
std::optional<std::size_t> number(std::string_view text) {
  const auto v = sim::parse_unsigned(text);
  if (!v || *v > (1u << 21)) return std::nullopt;
  return static_cast<std::size_t>(*v);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The device reports restarts and faults on stderr; the fuzzer's own output is what matters.
  std::cerr.rdbuf(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Harness h;
  const auto take = [&](std::size_t n) {
    n = std::min(n, input.size());
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(input.data()),
                                              n);
    input.remove_prefix(n);
    return bytes;
  };
  while (!input.empty()) {
    const auto end = input.find('\n');
    const auto text = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    if (!text.starts_with('!')) {
      h.line(text);
      continue;
    }
    const auto [command, rest] = sim::split_word(text.substr(1));
    if (command == "WIFI") {
      h.session(sim::LinkKind::kWifi);
    } else if (command == "USB") {
      h.session(sim::LinkKind::kUsb);
    } else if (command == "LONG") {
      h.overlong();
    } else if (command == "DROP") {
      h.drop();
    } else if (command == "IMG") {
      if (const auto n = number(rest)) h.transfer(take(*n));
    } else if (command == "BEGIN") {
      if (const auto n = number(rest)) h.begin_for(take(*n));
    } else if (command == "DATA") {
      const auto [offset, count] = sim::split_word(rest);
      const auto o = number(offset);
      const auto n = number(count);
      if (o && n) h.data(*o, take(*n));
    }
  }
  h.check_all_sent();
  return 0;
}

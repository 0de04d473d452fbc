// ws:// URL parsing: any text either parses into parts a client can use, or is refused with the
// page's error text; a parsed URL written back from its parts parses to the same parts.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "check.hpp"
#include "websocket/ws_url.hpp"

namespace {

using velmora::websocket::parse_ws_url;
using velmora::websocket::WsUrl;

bool has_blank_or_control(std::string_view s) {
  for (unsigned char c : s)
    if (std::isspace(c) || std::iscntrl(c)) return true;
  return false;
}

bool parses(std::string_view url, WsUrl& out) {
  try {
    out = parse_ws_url(url);
    return true;
  } catch (const std::invalid_argument& e) {
    const std::string_view text = e.what();
    // what() is a C string: a NUL in the URL ends the text there.
    auto expected = "invalid URL `" + std::string(url) + "`: ";
    expected.resize(std::min(expected.size(), expected.find('\0')));
    FUZZ_CHECK(text.starts_with(expected), "a refusal names the URL");
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  WsUrl parsed;
  if (!parses(url, parsed)) return 0;

  FUZZ_CHECK(!parsed.host.empty(), "a host");
  FUZZ_CHECK(!has_blank_or_control(parsed.host), "no blanks or controls in the host");
  FUZZ_CHECK(parsed.host.find_first_of("/?#@") == std::string::npos, "the host is only a host");
  FUZZ_CHECK(!parsed.port.empty() && parsed.port.size() <= 5, "a port of 1 to 5 digits");
  unsigned long port = 0;
  for (char c : parsed.port) {
    FUZZ_CHECK(c >= '0' && c <= '9', "the port is decimal");
    port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  FUZZ_CHECK(port >= 1 && port <= 65535, "the port is in range");
  FUZZ_CHECK(!parsed.target.empty() && parsed.target.front() == '/', "the target is a path");
  FUZZ_CHECK(parsed.target.find('#') == std::string::npos, "no fragment is sent");
  FUZZ_CHECK(!has_blank_or_control(parsed.target), "no blanks or controls in the target");
  FUZZ_CHECK(!has_blank_or_control(parsed.host_header), "no blanks or controls in Host");
  // The Host header is the host as written, with ":port" only when the URL gave one.
  const auto written = parsed.host_header.starts_with('[') ? "[" + parsed.host + "]" : parsed.host;
  FUZZ_CHECK(parsed.host_header == written || parsed.host_header == written + ":" + parsed.port,
             "Host is the host, with the port when given");

  // Written back as the client would send it, the URL means the same.
  const std::string again = "ws://" + parsed.host_header + parsed.target;
  WsUrl reparsed;
  FUZZ_CHECK(parses(again, reparsed), "the written-back URL parses");
  FUZZ_CHECK(reparsed.host == parsed.host && reparsed.port == parsed.port &&
                 reparsed.target == parsed.target && reparsed.host_header == parsed.host_header,
             "the written-back URL has the same parts");
  return 0;
}

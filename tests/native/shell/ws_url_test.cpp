/*
 * Feeds literal URLs to parse_ws_url from two tables, one with the four parts each URL must split
 * into, one with the exact text of the exception it must raise. The URL is part of the failure
 * message in both loops, so a failing row names itself.
 */
#include "websocket/ws_url.hpp"

#include <gtest/gtest.h>

namespace velmora::websocket {
namespace {

TEST(WsUrl, Splits) {
  struct Case {
    const char* url;
    const char* host;
    const char* port;
    const char* target;
    const char* host_header;
  };
  const Case cases[] = {
      {"ws://192.168.4.1:81/", "192.168.4.1", "81", "/", "192.168.4.1:81"},
      {"ws://velmora.local:81/", "velmora.local", "81", "/", "velmora.local:81"},
      {"ws://host", "host", "80", "/", "host"},
      {"WS://host:8081/path?q=1#frag", "host", "8081", "/path?q=1", "host:8081"},
      {"ws://[::1]:81/", "::1", "81", "/", "[::1]:81"},
      {"ws://host?x", "host", "80", "/?x", "host"},
  };
  for (const auto& c : cases) {
    const auto url = parse_ws_url(c.url);
    EXPECT_EQ(url.host, c.host) << c.url;
    EXPECT_EQ(url.port, c.port) << c.url;
    EXPECT_EQ(url.target, c.target) << c.url;
    EXPECT_EQ(url.host_header, c.host_header) << c.url;
  }
}

TEST(WsUrl, RejectsWithAClearText) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.168.4.1", "expected ws://host[:port][/path]"},
      {"wss://host/", "unsupported scheme `wss` (only ws is supported)"},
      {"http://host/", "unsupported scheme `http` (only ws is supported)"},
      {"ws://", "empty host"},
      {"ws://:81/", "empty host"},
      {"ws://host:/", "empty port"},
      {"ws://host:0/", "port must be a number from 1 to 65535"},
      {"ws://host:65536/", "port must be a number from 1 to 65535"},
      {"ws://ws://host:81/:81/", "empty port"},
      {"ws://host:81:81/", "port must be a number from 1 to 65535"},
      {"ws://user@host/", "user information is not supported"},
      {"ws://[::1/", "unterminated IPv6 address"},
      {"ws://ho st/", "the host holds blanks or control characters"},
      {"ws://host/a b", "the path holds blanks or control characters"},
  };
  for (const auto& [url, why] : cases) {
    try {
      // Only std::invalid_argument is caught, so another exception type fails the whole test.
      parse_ws_url(url);
      ADD_FAILURE() << url;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), "invalid URL `" + std::string(url) + "`: " + why);
    }
  }
}

}  // namespace
}  // namespace velmora::websocket

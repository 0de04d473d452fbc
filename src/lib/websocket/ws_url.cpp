#include "websocket/ws_url.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace velmora::websocket {

namespace {

[[noreturn]] void invalid(std::string_view url, std::string_view why) {
  throw std::invalid_argument("invalid URL `" + std::string(url) + "`: " + std::string(why));
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

WsUrl parse_ws_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) invalid(url, "expected ws://host[:port][/path]");
  std::string scheme(url.substr(0, scheme_end));
  // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
  // above 127 can be as plain char.
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "ws") invalid(url, "unsupported scheme `" + scheme + "` (only ws is supported)");

  auto rest = url.substr(scheme_end + 3);
  const auto path_start = rest.find_first_of("/?#");
  // Without a delimiter path_start is npos, and the authority is all of the rest.
  auto authority = rest.substr(0, path_start);
  std::string target(path_start == std::string_view::npos ? "" : rest.substr(path_start));
  if (auto hash = target.find('#'); hash != std::string::npos) target.erase(hash);
  if (target.empty() || target.front() != '/') target.insert(0, "/");
  if (authority.find('@') != std::string_view::npos)
    invalid(url, "user information is not supported");
  if (authority.empty()) invalid(url, "empty host");

  WsUrl out;
  // Copied before brackets and port are split off: "[::1]:81" stays whole here, while host becomes
  // "::1" and port "81".
  out.host_header = std::string(authority);
  std::string_view port;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) invalid(url, "unterminated IPv6 address");
    out.host = std::string(authority.substr(1, close - 1));
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') invalid(url, "unexpected text after the IPv6 address");
      port = after.substr(1);
      if (port.empty()) invalid(url, "empty port");
    }
  } else {
    const auto colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) invalid(url, "empty port");
    }
  }
  if (out.host.empty()) invalid(url, "empty host");
  for (unsigned char c : out.host)
    if (std::isspace(c) || std::iscntrl(c))
      invalid(url, "the host holds blanks or control characters");
  for (unsigned char c : target)
    if (std::isspace(c) || std::iscntrl(c))
      invalid(url, "the path holds blanks or control characters");
  if (!port.empty()) {
    // The order counts: stoul runs only on one to five digits, so it can neither throw nor
    // overflow.
    if (!is_digits(port) || port.size() > 5 || std::stoul(std::string(port)) == 0 ||
        std::stoul(std::string(port)) > 65535)
      invalid(url, "port must be a number from 1 to 65535");
    out.port = std::string(port);
  } else {
    out.port = "80";
  }
  out.target = std::move(target);
  return out;
}

}  // namespace velmora::websocket

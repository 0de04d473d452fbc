#pragma once
// Splitting a ws:// URL into what the client connects to. Pure; no I/O.

#include <string>
#include <string_view>

namespace velmora::websocket {

struct WsUrl {
  std::string host;         // name or address; an IPv6 address without its brackets
  std::string port;         // decimal, "80" when the URL gives none
  std::string target;       // path and query, "/" at least
  std::string host_header;  // the Host header: host as written, with ":port" when given
};

// Throws std::invalid_argument with a text for the page ("invalid URL `x`: ...").
WsUrl parse_ws_url(std::string_view url);

}  // namespace velmora::websocket

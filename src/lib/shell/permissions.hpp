#pragma once
// What the page may ask of native code, and the shape of its requests. Pure; no I/O.
//
// The bridge posts one JSON envelope per request, each with the run's bridge token
// (bridge_token.hpp) as "token":
//   {"token": <string>, "kind": "invoke", "command": <string>, "args": <object>}
//   {"token": <string>, "kind": "listen", "event": <string>}
//   {"token": <string>, "kind": "unlisten", "id": <number>}

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::shell {

// The operations granted to one window.
struct PermissionSet {
  std::string window;                           // the window label it is bound to
  std::set<std::string, std::less<>> commands;  // commands the page may invoke
  bool events = false;                          // listen to and unlisten from events
};

// The refusal text for `command`, or nothing when the set allows it.
std::optional<std::string> refuse_command(const PermissionSet& set, std::string_view command);
// The refusal text for subscribing to events, or nothing when allowed.
std::optional<std::string> refuse_events(const PermissionSet& set);

struct InvokeRequest {
  std::string command;
  nlohmann::ordered_json args;  // always an object
};
struct ListenRequest {
  std::string event;
};
struct UnlistenRequest {
  std::uint64_t id;
};
using Request = std::variant<InvokeRequest, ListenRequest, UnlistenRequest>;

// Parses the bridge's envelope, refusing one without `token` before anything else is read.
// Throws std::invalid_argument with the text for the page.
Request parse_request(std::string_view text, std::string_view token);

// Whether `uri` belongs to the app's own page origin `origin` ("velmora://localhost"): same
// scheme and host, followed by the end, a path, a query or a fragment.
bool is_app_origin(std::string_view uri, std::string_view origin);

// Whether the window may go to `uri`, the page's own URL being `page_uri`. Before the page is
// loaded only its exact URL may load; afterwards only a jump to a fragment of that document, which
// keeps it in place. Anything else (another path of the same scheme, a query, another scheme, the
// same URL again) would replace the page and is refused.
bool may_navigate(std::string_view uri, std::string_view page_uri, bool page_loaded);

// Whether `uri` is a blob: URL made by a document of the app's origin `origin`
// ("blob:velmora://localhost/<id>"): data the page itself made, which the window may save as a
// file (and never opens as a document).
bool is_app_blob(std::string_view uri, std::string_view origin);

}  // namespace velmora::shell

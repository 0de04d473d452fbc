/*
 * Turns the page's JSON text into a typed request and decides what a window may do. Parsing throws
 * std::invalid_argument with a readable reason, while the permission checks return that reason, or
 * nullopt when the action is allowed. The URI tests compare a prefix first and then look at what
 * follows it.
 */
#include "shell/permissions.hpp"

#include <stdexcept>

#include "shell/bridge_token.hpp"

namespace velmora::shell {

std::optional<std::string> refuse_command(const PermissionSet& set, std::string_view command) {
  if (set.commands.contains(command)) return std::nullopt;
  return "command `" + std::string(command) + "` is not allowed on window `" + set.window + "`";
}

std::optional<std::string> refuse_events(const PermissionSet& set) {
  if (set.events) return std::nullopt;
  return "events are not allowed on window `" + set.window + "`";
}

namespace {

// Returns a reference into `object`, which must outlive its use.
const nlohmann::ordered_json& field(const nlohmann::ordered_json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) throw std::invalid_argument(std::string("request without `") + key + "`");
  return *it;
}

std::string text_field(const nlohmann::ordered_json& object, const char* key) {
  const auto& value = field(object, key);
  if (!value.is_string() || value.get_ref<const std::string&>().empty())
    throw std::invalid_argument(std::string("request field `") + key +
                                "` must be a non-empty string");
  return value.get<std::string>();
}

}  // namespace

Request parse_request(std::string_view text, std::string_view token) {
  // With exceptions turned off, bad syntax yields a discarded value, reported like a non-object
  // below.
  auto envelope = nlohmann::ordered_json::parse(text, nullptr, false);
  if (envelope.is_discarded() || !envelope.is_object())
    throw std::invalid_argument("malformed request");
  const auto given = envelope.find("token");
  // Checked before other fields, so errors about them reach only requests that carry the token.
  // The string test must precede get_ref, which throws on other types.
  if (given == envelope.end() || !given->is_string() ||
      !same_token(given->get_ref<const std::string&>(), token))
    throw std::invalid_argument("refused: the request does not carry the bridge's token");
  const auto kind = text_field(envelope, "kind");
  if (kind == "invoke") {
    auto args = envelope.contains("args") ? envelope["args"] : nlohmann::ordered_json::object();
    // Missing and null args both become an empty object; an array or a number is refused below.
    if (args.is_null()) args = nlohmann::ordered_json::object();
    auto command = text_field(envelope, "command");
    if (!args.is_object())
      throw std::invalid_argument("invalid args for command `" + command +
                                  "`: expected an object of named arguments");
    return InvokeRequest{std::move(command), std::move(args)};
  }
  if (kind == "listen") return ListenRequest{text_field(envelope, "event")};
  if (kind == "unlisten") {
    const auto& id = field(envelope, "id");
    // The parser stores non-negative integers as unsigned, so -1 and 1.5 are refused here.
    if (!id.is_number_unsigned())
      throw std::invalid_argument("request field `id` must be a number");
    return UnlistenRequest{id.get<std::uint64_t>()};
  }
  throw std::invalid_argument("unknown request kind `" + kind + "`");
}

bool is_app_origin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !uri.starts_with(origin)) return false;
  const auto rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool may_navigate(std::string_view uri, std::string_view page_uri, bool page_loaded) {
  if (page_uri.empty() || !uri.starts_with(page_uri)) return false;
  const auto rest = uri.substr(page_uri.size());
  // Until the page has loaded only its exact URI passes; afterwards only that URI followed by a
  // fragment, so even a plain reload of it is refused.
  return page_loaded ? rest.starts_with('#') : rest.empty();
}

bool is_app_blob(std::string_view uri, std::string_view origin) {
  constexpr std::string_view kBlob = "blob:";
  if (!uri.starts_with(kBlob)) return false;
  uri.remove_prefix(kBlob.size());
  return is_app_origin(uri, origin) && uri.size() > origin.size() + 1 && uri[origin.size()] == '/';
}

}  // namespace velmora::shell

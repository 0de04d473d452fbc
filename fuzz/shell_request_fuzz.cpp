// The page's requests as the shell core receives them: envelope parsing, the permission check,
// routing to a module, and the named-argument checks. Each input line is one
// request text, in which the bridge script's token placeholder stands for the run's token; a
// first line "@<uri>" names the document that posts them (the app's page when absent). Every
// request gets exactly one answer, refusals are plain texts, only the app's page with the token
// is ever granted anything, and the argument checks agree with the JSON types they were given.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "check.hpp"
#include "shell/args.hpp"
#include "shell/bridge_token.hpp"
#include "shell/core.hpp"
#include "shell/shell.hpp"

namespace {

namespace shell = velmora::shell;
using json = nlohmann::ordered_json;

// Runs every argument check on `name` and checks each outcome against the value's JSON type.
void check_argument(std::string_view command, const json& args, std::string_view name) {
  const shell::Args checked(command, args);
  const auto it = args.find(name);
  const bool present = it != args.end() && !it->is_null();
  const std::string prefix =
      "invalid args `" + std::string(name) + "` for command `" + std::string(command) + "`: ";
  const auto refused = [&](auto&& call) {
    try {
      call();
      return false;
    } catch (const shell::CommandError& e) {
      FUZZ_CHECK(std::string_view(e.what()).starts_with(prefix),
                 "an argument error names the argument and the command");
      return true;
    }
  };

  std::string text;
  const bool string_refused = refused([&] { text = checked.string(name); });
  FUZZ_CHECK(string_refused == !(present && it->is_string()), "string() takes strings only");
  if (!string_refused) FUZZ_CHECK(text == it->get<std::string>(), "string() keeps the text");

  std::uint64_t u64 = 0;
  const bool u64_refused = refused([&] { u64 = checked.u64(name); });
  std::uint32_t u32 = 0;
  const bool u32_refused = refused([&] { u32 = checked.u32(name); });
  if (!u64_refused) {
    FUZZ_CHECK(it->is_number(), "u64() takes numbers only");
    FUZZ_CHECK(static_cast<long double>(u64) == it->get<long double>(),
               "u64() gives the number that was sent");
  }
  FUZZ_CHECK(u32_refused == (u64_refused || u64 > std::numeric_limits<std::uint32_t>::max()),
             "u32() is u64() within 32 bits");
  if (!u32_refused) FUZZ_CHECK(u32 == u64, "u32() and u64() agree");

  std::optional<std::uint64_t> maybe;
  const bool optional_refused = refused([&] { maybe = checked.optional_u64(name); });
  if (!present) {
    FUZZ_CHECK(!optional_refused && !maybe, "an absent optional argument is nothing");
  } else {
    FUZZ_CHECK(optional_refused == u64_refused, "optional_u64() checks as u64()");
    if (!optional_refused) FUZZ_CHECK(maybe && *maybe == u64, "optional_u64() gives u64()");
  }

  const bool object_refused = refused([&] { (void)checked.object(name); });
  FUZZ_CHECK(object_refused == !(present && it->is_object()), "object() takes objects only");
}

// The application's commands, answered by checking every argument they were given and the
// names the real commands read.
json check_all(std::string_view command, const json& args) {
  FUZZ_CHECK(args.is_object(), "commands get an object of named arguments");
  for (const auto& [name, value] : args.items()) check_argument(command, args, name);
  for (const char* name : {"name", "baud", "data", "gen", "url", "channel", "id", "message"})
    check_argument(command, args, name);
  return args.size();
}

// Stands in for one of the application's modules, with its command names.
class CheckingModule final : public shell::Module {
 public:
  CheckingModule(std::string name, std::vector<std::string> commands)
      : name_(std::move(name)), commands_(std::move(commands)) {}
  std::string_view name() const override { return name_; }
  std::vector<std::string> commands() const override { return commands_; }
  void invoke(std::string_view command, const json& args, shell::Responder& done) override {
    done.resolve(check_all(command, args));
  }

 private:
  std::string name_;
  std::vector<std::string> commands_;
};

bool is_listen(const std::string& text, const std::string& token) {
  try {
    return std::holds_alternative<shell::ListenRequest>(shell::parse_request(text, token));
  } catch (const std::invalid_argument&) {
    return false;
  }
}

// Whether the request's envelope carries `token` as its "token".
bool carries_token(const std::string& text, const std::string& token) {
  const auto envelope = json::parse(text, nullptr, false);
  if (envelope.is_discarded() || !envelope.is_object()) return false;
  const auto given = envelope.find("token");
  return given != envelope.end() && given->is_string() && *given == token;
}

// The line with every token placeholder replaced by the run's token.
std::string with_token(std::string line, const std::string& token) {
  const std::string placeholder(shell::kBridgeTokenPlaceholder);
  for (auto at = line.find(placeholder); at != std::string::npos;
       at = line.find(placeholder, at + token.size()))
    line.replace(at, placeholder.size(), token);
  return line;
}

struct Request {
  std::uint64_t token;
  std::string text;
};

// One core for the whole run, as in the application: starting a dispatch thread for every input
// would cost more than the input. Each input takes back the subscriptions it made.
struct Shell {
  Shell() {
    core.add_module(std::make_unique<CheckingModule>(
        "websocket", std::vector<std::string>{"ws_connect", "ws_send"}));
    core.add_module(std::make_unique<CheckingModule>(
        "serial", std::vector<std::string>{"serial_list", "serial_open", "serial_write",
                                           "serial_close", "unpermitted"}));
    shell::PermissionSet permissions{.window = "main", .commands = {}, .events = true};
    permissions.commands = {"serial_list",  "serial_open", "serial_write",
                            "serial_close", "ws_connect",  "ws_send"};
    core.set_permissions(permissions);
  }
  // Everything the core hands out until `replies` answers have come, in order.
  std::vector<shell::Delivery> until_answered(std::size_t replies) {
    std::vector<shell::Delivery> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (std::size_t got = 0;;) {
      for (auto& d : core.plan(core.outbox().drain())) {
        if (std::holds_alternative<shell::Reply>(d)) ++got;
        out.push_back(std::move(d));
      }
      if (got >= replies) return out;
      FUZZ_CHECK(std::chrono::steady_clock::now() < deadline, "requests are answered in time");
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }

  shell::Core core;
  std::uint64_t next_token = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Shell shell;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string uri = "velmora://localhost/index.html";
  if (input.starts_with('@')) {
    const auto end = input.find('\n');
    uri = std::string(input.substr(1, end == std::string_view::npos ? end : end - 1));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  std::vector<Request> requests;
  while (!input.empty() && requests.size() < 64) {
    const auto end = input.find('\n');
    requests.push_back({shell.next_token++,
                        with_token(std::string(input.substr(0, end)), shell.core.bridge_token())});
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  const std::uint64_t first = requests.empty() ? shell.next_token : requests.front().token;

  for (const auto& r : requests) shell.core.receive(r.token, uri, r.text);
  auto deliveries = shell.until_answered(requests.size());
  shell.core.emit("serial-lines", json::array({"#S {}"}));
  shell.core.emit("serial-closed", "gone");
  for (auto& d : shell.core.plan(shell.core.outbox().drain())) deliveries.push_back(std::move(d));

  const bool own_page = shell::is_app_origin(uri, shell::kAppOrigin);
  std::vector<int> answers(requests.size(), 0);
  std::vector<std::uint64_t> listen_ids;
  std::size_t events = 0;
  for (auto& delivery : deliveries) {
    if (const auto* reply = std::get_if<shell::Reply>(&delivery)) {
      FUZZ_CHECK(reply->token >= first && reply->token < first + requests.size(),
                 "answers go to this input's requests");
      ++answers[reply->token - first];
      if (!reply->ok) {
        FUZZ_CHECK(reply->value.is_string() && !reply->value.get<std::string>().empty(),
                   "a refusal is a plain text");
      }
      const auto& text = requests[reply->token - first].text;
      FUZZ_CHECK(own_page || !reply->ok, "requests from other documents are refused");
      FUZZ_CHECK(carries_token(text, shell.core.bridge_token()) || !reply->ok,
                 "requests without the bridge's token are refused");
      if (reply->ok && is_listen(text, shell.core.bridge_token()))
        listen_ids.push_back(reply->value.get<std::uint64_t>());
      // The answer goes to the page as JSON text; whatever came in must serialise.
      (void)reply->value.dump(-1, ' ', false, json::error_handler_t::replace);
      continue;
    }
    const auto& batch = std::get<shell::Batch>(delivery);
    FUZZ_CHECK(batch.items.is_array() && !batch.items.empty(), "batches hold items");
    for (const auto& item : batch.items) {
      FUZZ_CHECK(item.contains("event"), "only events were sent");
      ++events;
    }
    (void)batch.items.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  for (const int n : answers) FUZZ_CHECK(n == 1, "every request is answered exactly once");
  FUZZ_CHECK(events <= 2, "each event is delivered at most once");

  // The next input starts without this one's subscriptions.
  for (const auto id : listen_ids) {
    shell.core.receive(
        shell.next_token++, shell::kAppOrigin,
        json{{"token", shell.core.bridge_token()}, {"kind", "unlisten"}, {"id", id}}.dump());
  }
  shell.until_answered(listen_ids.size());
  return 0;
}

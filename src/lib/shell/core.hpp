#pragma once
// The platform-neutral heart of the shell: checks and routes the page's requests, runs commands
// on the dispatch thread and orders everything that goes back to the page. Backends feed it the
// page's messages and deliver what it hands out; they hold no policy of their own.
//
// Threading: receive() and plan() on the main thread only; the Emitter side from any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "shell/bridge_token.hpp"
#include "shell/dispatcher.hpp"
#include "shell/outbox.hpp"
#include "shell/shell.hpp"

namespace velmora::shell {

// The app's own URL scheme and the origin of its page.
inline constexpr std::string_view kAppScheme = "velmora";
inline constexpr std::string_view kAppOrigin = "velmora://localhost";

// One step of delivery to the page, in order: either answer a request or run the bridge's
// delivery function with a batch (a JSON array of {"event","payload"} and {"channel","message"}).
struct Batch {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  std::size_t bytes = 0;  // the items' weight, acknowledged to the outbox once the page has them
};
using Delivery = std::variant<Reply, Batch>;

class Core final : public Emitter {
 public:
  Core() = default;
  ~Core() override;

  void emit(std::string_view event, nlohmann::ordered_json payload) override;
  void send(std::uint64_t channel, nlohmann::ordered_json message) override;
  bool has_room(std::size_t limit, std::function<void()> room) override {
    return outbox_.has_room(limit, std::move(room));
  }

  // An event the shell itself tells the page, possibly before the page has loaded and listens:
  // posted at once when someone listens to `event`, otherwise kept and posted, once, right after
  // the first listen to it. Main thread only, like receive().
  void emit_held(std::string_view event, nlohmann::ordered_json payload);

  // This run's bridge token: injected into the bridge script, required on every request.
  const std::string& bridge_token() const { return bridge_token_; }

  void add_module(std::unique_ptr<Module> module);
  void set_permissions(PermissionSet permissions);

  // A request text posted by the page whose document is at `page_uri`; it must come from the
  // app's origin and carry the bridge token. The answer is posted to
  // the outbox as Reply{token}; nothing here blocks.
  void receive(std::uint64_t token, std::string_view page_uri, std::string_view text);

  Outbox& outbox() { return outbox_; }
  // Turns drained items into deliveries: events nobody listens to are dropped (and acknowledged
  // at once), consecutive events and channel messages share one batch, order is kept.
  std::vector<Delivery> plan(std::deque<Outgoing> items);

  // Finishes queued commands and stops the dispatch thread; later requests are rejected.
  void stop();

 private:
  void reject(std::uint64_t token, std::string text);
  void invoke(std::uint64_t token, InvokeRequest request);

  const std::string bridge_token_ = make_bridge_token();
  Outbox outbox_;
  PermissionSet permissions_;
  std::map<std::string, Module*, std::less<>> module_commands_;
  std::vector<std::unique_ptr<Module>> modules_;
  std::unordered_map<std::uint64_t, std::string> listeners_;  // listen id -> event
  std::map<std::string, int, std::less<>> listener_counts_;
  std::uint64_t next_listen_id_ = 1;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> held_;  // event, payload
  bool stopped_ = false;
  std::unique_ptr<Dispatcher> dispatcher_ = std::make_unique<Dispatcher>();
};

}  // namespace velmora::shell

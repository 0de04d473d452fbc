/*
 * Requests enter through receive, which checks where they come from, parses them and either hands
 * a command to invoke or handles listen and unlisten on the spot. Commands run on the dispatcher,
 * and their answers go into the same outbox as events and channel messages. plan later turns the
 * drained items into ordered deliveries. The listener tables have no lock, which is why receive,
 * emit_held and plan must stay on one thread.
 */
#include "shell/core.hpp"

#include <exception>

namespace velmora::shell {

Core::~Core() { stop(); }

void Core::stop() {
  stopped_ = true;
  // Posted jobs hold raw Module pointers, so the dispatcher stops before the modules are
  // destroyed. The destructor calls stop again after an explicit stop, so the dispatcher's own
  // stop has to bear repetition.
  if (dispatcher_) dispatcher_->stop();
  // Modules end their own threads; they may still post while doing so.
  modules_.clear();
  // These pointers would dangle once the modules are gone.
  module_commands_.clear();
}

// Listeners are not checked here, since this may run on any thread while their counts belong to
// the main one; plan drops what nobody wants.
void Core::emit(std::string_view event, nlohmann::ordered_json payload) {
  outbox_.post(EventMessage{std::string(event), std::move(payload)});
}

void Core::emit_held(std::string_view event, nlohmann::ordered_json payload) {
  if (listener_counts_.contains(event))
    emit(event, std::move(payload));
  else
    held_.emplace_back(std::string(event), std::move(payload));
}

void Core::send(std::uint64_t channel, nlohmann::ordered_json message) {
  outbox_.post(ChannelMessage{channel, std::move(message)});
}

void Core::add_module(std::unique_ptr<Module> module) {
  // The raw pointer stays valid when the unique_ptr moves into modules_. When two modules name the
  // same command, the one added later gets it.
  for (const auto& command : module->commands()) module_commands_[command] = module.get();
  modules_.push_back(std::move(module));
}

void Core::set_permissions(PermissionSet permissions) { permissions_ = std::move(permissions); }

void Core::reject(std::uint64_t token, std::string text) {
  outbox_.post(Reply{token, false, std::move(text)});
}

void Core::receive(std::uint64_t token, std::string_view page_uri, std::string_view text) {
  // The origin is tested before parsing, so text from another page never reaches the parser.
  if (!is_app_origin(page_uri, kAppOrigin))
    return reject(token, "refused: the request does not come from the app's own page");
  Request request;
  try {
    request = parse_request(text, bridge_token_);
  } catch (const std::exception& e) {
    return reject(token, e.what());
  }
  // Commands leave here because invoke checks the permission for the named command; the check
  // below covers events only.
  if (auto* invoke_request = std::get_if<InvokeRequest>(&request))
    return invoke(token, std::move(*invoke_request));
  if (auto refusal = refuse_events(permissions_)) return reject(token, *refusal);
  if (auto* listen = std::get_if<ListenRequest>(&request)) {
    const auto id = next_listen_id_++;
    listeners_.emplace(id, listen->event);
    // Two listens to one event get separate ids and a count of 2, so the event stays wanted until
    // both are removed.
    ++listener_counts_[listen->event];
    outbox_.post(Reply{token, true, id});
    // After the answer, so the page's handler is in place when they arrive.
    std::erase_if(held_, [&](auto& held) {
      if (held.first != listen->event) return false;
      emit(held.first, std::move(held.second));
      return true;
    });
    return;
  }
  const auto id = std::get<UnlistenRequest>(request).id;
  // An unknown or already removed id changes nothing and is still answered with success.
  if (auto it = listeners_.find(id); it != listeners_.end()) {
    // The entry is erased at zero because emit_held and plan test only whether the name is
    // present, not its count.
    if (auto count = listener_counts_.find(it->second); --count->second == 0)
      listener_counts_.erase(count);
    listeners_.erase(it);
  }
  outbox_.post(Reply{token, true, nullptr});
}

void Core::invoke(std::uint64_t token, InvokeRequest request) {
  if (auto refusal = refuse_command(permissions_, request.command)) return reject(token, *refusal);
  const auto found = module_commands_.find(request.command);
  if (found == module_commands_.end())
    return reject(token, "command `" + request.command + "` not found");
  Module* module = found->second;
  if (stopped_) return reject(token, "the application is closing");

  dispatcher_->post([this, token, module, request = std::move(request)]() mutable {
    Responder done([this, token](bool ok, nlohmann::ordered_json value) {
      outbox_.post(Reply{token, ok, std::move(value)});
    });
    // A std::exception from the module becomes a rejection with its text, so the page gets an
    // answer and the exception does not escape into the dispatch thread.
    try {
      module->invoke(request.command, request.args, done);
    } catch (const std::exception& e) {
      done.reject(e.what());
    }
  });
}

std::vector<Delivery> Core::plan(std::deque<Outgoing> items) {
  std::vector<Delivery> out;
  std::size_t dropped = 0;
  // Reuses the last delivery if it is a batch, otherwise opens one. Two events, a reply and
  // another event thus give a batch of two, the reply and a batch of one, which keeps the order.
  auto batch = [&](std::size_t bytes) -> nlohmann::ordered_json& {
    if (out.empty() || !std::holds_alternative<Batch>(out.back())) out.emplace_back(Batch{});
    auto& b = std::get<Batch>(out.back());
    b.bytes += bytes;
    return b.items;
  };
  for (auto& item : items) {
    // Weighed before the payload is moved out below.
    const auto bytes = weight(item);
    if (auto* reply = std::get_if<Reply>(&item)) {
      out.emplace_back(std::move(*reply));
    } else if (auto* event = std::get_if<EventMessage>(&item)) {
      if (!listener_counts_.contains(event->event)) {
        dropped += bytes;
        continue;
      }
      batch(bytes).push_back({{"event", event->event}, {"payload", std::move(event->payload)}});
    } else {
      auto& message = std::get<ChannelMessage>(item);
      batch(bytes).push_back(
          {{"channel", message.channel}, {"message", std::move(message.message)}});
    }
  }
  // Dropped items enter no batch, so their weight would otherwise never be acknowledged to the
  // outbox.
  if (dropped > 0) outbox_.acknowledge(dropped);
  return out;
}

}  // namespace velmora::shell

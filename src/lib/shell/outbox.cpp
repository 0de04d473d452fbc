#include "shell/outbox.hpp"

namespace velmora::shell {

namespace {

// Roughly the memory a payload holds: its strings' bytes plus a little per value.
std::size_t weight(const nlohmann::ordered_json& value) {
  constexpr std::size_t kPerValue = 16;
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::string:
      return kPerValue + value.get_ref<const std::string&>().size();
    case nlohmann::ordered_json::value_t::binary:
      return kPerValue + value.get_binary().size();
    case nlohmann::ordered_json::value_t::array: {
      std::size_t sum = kPerValue;
      for (const auto& element : value) sum += weight(element);
      return sum;
    }
    case nlohmann::ordered_json::value_t::object: {
      std::size_t sum = kPerValue;
      for (const auto& [key, element] : value.items()) sum += key.size() + weight(element);
      return sum;
    }
    default:
      return kPerValue;
  }
}

std::size_t weight(const Outgoing& item) {
  if (const auto* event = std::get_if<EventMessage>(&item)) return weight(event->payload);
  if (const auto* message = std::get_if<ChannelMessage>(&item)) return weight(message->message);
  return 0;  // answers are few and small
}

}  // namespace

void Outbox::post(Outgoing item) {
  std::function<void()> wake;
  const auto bytes = weight(item);
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    backlog_ += bytes;
    if (!woken_ && waker_) {
      woken_ = true;
      wake = waker_;
    }
  }
  if (wake) wake();
}

void Outbox::set_waker(std::function<void()> waker) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
    if (!woken_ && waker_ && !items_.empty()) {
      woken_ = true;
      wake = waker_;
    }
  }
  if (wake) wake();
}

std::deque<Outgoing> Outbox::drain() {
  std::deque<Outgoing> items;
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(mutex_);
    woken_ = false;
    backlog_ = 0;
    items = std::exchange(items_, {});
    waiting = std::exchange(waiting_, {});
  }
  for (auto& room : waiting) room();
  return items;
}

bool Outbox::has_room(std::size_t limit, std::function<void()> room) {
  std::lock_guard lock(mutex_);
  if (backlog_ < limit) return true;
  waiting_.push_back(std::move(room));
  return false;
}

std::size_t Outbox::backlog() const {
  std::lock_guard lock(mutex_);
  return backlog_;
}

}  // namespace velmora::shell

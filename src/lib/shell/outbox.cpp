/*
 * Queues messages under one mutex and keeps a separate byte count for flow control. Posting adds
 * an item's weight to the count, draining empties the queue but leaves the count alone, and
 * acknowledging lowers it and releases producers that were waiting. Callbacks are collected under
 * the lock and run after it is released, because the mutex is not recursive and a callback may
 * call back into the outbox.
 */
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
      // Keys count by length: {"a":"bcd"} weighs 16 for the object, 1 for the key and 16 + 3 for
      // the string, 36 in all.
      for (const auto& [key, element] : value.items()) sum += key.size() + weight(element);
      return sum;
    }
    default:
      return kPerValue;
  }
}

}  // namespace

std::size_t weight(const Outgoing& item) {
  if (const auto* event = std::get_if<EventMessage>(&item)) return weight(event->payload);
  if (const auto* message = std::get_if<ChannelMessage>(&item)) return weight(message->message);
  return 0;  // answers are few and small, and must pass during a flood
}

void Outbox::post(Outgoing item) {
  std::function<void()> wake;
  // Must come before the move below, which empties the item.
  const auto bytes = weight(item);
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    items_.push_back(std::move(item));
    in_flight_ += bytes;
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
    // Posts made before a waker existed left woken_ false, so their wake-up is made up for here.
    if (!woken_ && waker_ && !items_.empty()) {
      woken_ = true;
      wake = waker_;
    }
  }
  if (wake) wake();
}

std::deque<Outgoing> Outbox::drain() {
  std::lock_guard lock(mutex_);
  // Cleared under the same lock that takes the items, so a later post wakes again and is not
  // stranded.
  woken_ = false;
  return std::exchange(items_, {});
}

std::vector<std::function<void()>> Outbox::take_ready() {
  std::vector<std::function<void()>> ready;
  std::erase_if(waiting_, [&](Waiting& w) {
    if (!closed_ && in_flight_ >= w.limit) return false;
    ready.push_back(std::move(w.room));
    return true;
  });
  return ready;
}

void Outbox::acknowledge(std::size_t bytes) {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(mutex_);
    // Clamped because close() zeroes the count: a late acknowledgement of 50 against 0 subtracts 0
    // instead of wrapping round.
    in_flight_ -= std::min(bytes, in_flight_);
    ready = take_ready();
  }
  for (auto& room : ready) room();
}

void Outbox::delivering(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (!closed_) deliveries_.push_back(bytes);
}

void Outbox::delivered() {
  std::size_t bytes = 0;
  {
    std::lock_guard lock(mutex_);
    if (deliveries_.empty()) return;  // given up by close()
    bytes = deliveries_.front();
    deliveries_.pop_front();
  }
  acknowledge(bytes);
}

bool Outbox::has_room(std::size_t limit, std::function<void()> room) {
  std::lock_guard lock(mutex_);
  // Test and registration share one lock, so no acknowledgement can slip between them and leave
  // the producer waiting.
  if (closed_ || in_flight_ < limit) return true;
  waiting_.push_back({limit, std::move(room)});
  return false;
}

std::size_t Outbox::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

void Outbox::close() {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    items_.clear();
    deliveries_.clear();
    in_flight_ = 0;
    // With closed_ already set, this takes out every waiting producer whatever its limit.
    ready = take_ready();
  }
  for (auto& room : ready) room();
}

}  // namespace velmora::shell

#pragma once
// An EventSink that records what the reader threads emit, for tests to wait on and inspect.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "serial/serial_service.hpp"

namespace velmora::serial::testing {

struct Event {
  std::string name;
  nlohmann::ordered_json payload;
};

class EventRecorder : public EventSink {
 public:
  // Called on the emitting thread before an event is recorded; may throw to make emit fail.
  std::function<void(std::string_view event)> before_emit;

  void emit(std::string_view event, nlohmann::ordered_json payload) override {
    if (before_emit) before_emit(event);
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload)});
    changed_.notify_all();
  }

  // Room for the reader's lines: given until withheld. While withheld, a reader that asks is
  // turned away and called back by give_room().
  bool has_room(std::function<void()> room) override {
    std::lock_guard lock(mutex_);
    if (room_) return true;
    waiting_.push_back(std::move(room));
    ++turned_away_;
    changed_.notify_all();
    return false;
  }
  void withhold_room() {
    std::lock_guard lock(mutex_);
    room_ = false;
  }
  void give_room() {
    std::vector<std::function<void()>> waiting;
    {
      std::lock_guard lock(mutex_);
      room_ = true;
      waiting.swap(waiting_);
    }
    for (auto& room : waiting) room();
  }
  // Waits until a reader has been turned away for want of room.
  bool wait_turned_away() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return turned_away_ > 0; });
  }

  // Waits until `done(events)` holds; false after a generous deadline (a failing test, not a
  // timing check).
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& done,
                  std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return done(events_); });
  }

  bool wait_for_lines(std::size_t count) {
    return wait_until([&](const auto& events) { return flat_lines(events).size() >= count; });
  }

  bool wait_for_closed() {
    return wait_until([](const auto& events) { return !closed_texts(events).empty(); });
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> lines() const { return flat_lines(events()); }
  std::vector<std::string> closed() const { return closed_texts(events()); }

  static std::vector<std::string> flat_lines(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.name != "serial-lines") continue;
      for (const auto& line : e.payload) out.push_back(line.get<std::string>());
    }
    return out;
  }

  static std::vector<std::string> closed_texts(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.name == "serial-closed") out.push_back(e.payload.get<std::string>());
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  bool room_ = true;
  std::vector<std::function<void()>> waiting_;
  int turned_away_ = 0;
};

}  // namespace velmora::serial::testing

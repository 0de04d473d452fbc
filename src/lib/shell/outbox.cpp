#include "shell/outbox.hpp"

namespace velmora::shell {

void Outbox::post(Outgoing item) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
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
  std::lock_guard lock(mutex_);
  woken_ = false;
  return std::exchange(items_, {});
}

}  // namespace velmora::shell

/*
 * Both ends share one mutex-guarded state, which lives until the later of them releases it.
 * Sending and closing change that state under the lock, copy the wakeup pointer out and call it
 * only after unlocking, so the woken side need not wait for the mutex. Each end learns that the
 * other has gone from a flag it reads on its next call.
 */
#include "serial/write_queue.hpp"

namespace velmora::serial {

WriteSender& WriteSender::operator=(WriteSender&& other) noexcept {
  if (this != &other) {
    // The queue held so far is closed first, otherwise its receiver would never see `closed`.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

WriteSender::~WriteSender() { close(); }

void WriteSender::close() noexcept {
  // A moved-from sender has a null state, so destroying it leaves the queue open for the new
  // owner.
  if (!state_) return;
  std::shared_ptr<Wakeup> wakeup;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
    wakeup = state_->wakeup;
  }
  if (wakeup) wakeup->wake();
  state_.reset();
}

bool WriteSender::send(std::string item) {
  std::shared_ptr<Wakeup> wakeup;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->items.push_back(std::move(item));
    wakeup = state_->wakeup;
  }
  if (wakeup) wakeup->wake();
  return true;
}

WriteReceiver::~WriteReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
  state_->items.clear();
}

WriteReceiver::Outcome WriteReceiver::try_receive(std::string& out) {
  std::lock_guard lock(state_->mutex);
  if (!state_->sender_alive) return Outcome::closed;
  if (state_->items.empty()) return Outcome::empty;
  out = std::move(state_->items.front());
  state_->items.pop_front();
  return Outcome::item;
}

WriteQueue make_write_queue(std::shared_ptr<Wakeup> wakeup) {
  auto state = std::make_shared<detail::QueueState>();
  state->wakeup = std::move(wakeup);
  return WriteQueue{WriteSender(state), WriteReceiver(state)};
}

}  // namespace velmora::serial

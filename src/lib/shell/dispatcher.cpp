/*
 * Passes jobs from posting threads to one worker through a mutex-guarded deque, with a condition
 * variable signalling work or shutdown.
 */
#include "shell/dispatcher.hpp"

namespace velmora::shell {

// thread_ is declared last, so the members loop() uses exist before it starts.
Dispatcher::Dispatcher() : thread_([this] { loop(); }) {}

Dispatcher::~Dispatcher() { stop(); }

void Dispatcher::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void Dispatcher::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void Dispatcher::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Empty here means stopping_ is set; jobs queued earlier have already been taken.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs unlocked, so a job can itself call post().
    job();
  }
}

}  // namespace velmora::shell

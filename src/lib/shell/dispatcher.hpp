#pragma once
// One thread that runs jobs one at a time in the order they were queued. Commands run here so a
// slow command (serial_open waiting for an old reader thread) never freezes the window, and the
// page's writes keep their order.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora::shell {

class Dispatcher {
 public:
  Dispatcher();
  // Runs the jobs already queued, then joins the thread.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Any thread; never blocks beyond the queue's lock. A job must not throw.
  void post(std::function<void()> job);
  // Stops taking jobs, finishes the queued ones and joins. Idempotent.
  void stop();

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmora::shell

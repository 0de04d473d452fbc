#pragma once
// The USB side: a pseudo-terminal whose slave the application opens as its serial port, reached
// through a symlink. The slave is set raw at creation so nothing is echoed. Output is paced like
// a UART at the chosen baud (a pty is never throttled by itself). A reader that lags or stops
// reading loses spectrum frames, the oldest first, never other lines. When the application closes
// the port the link stays usable: the next open starts a new USB session. A device-side hang-up
// replaces the pty and points the symlink at the new one, as a re-plugged adapter would appear.
//
// Threads: one reader thread (poll on the master, line assembly) and one writer thread (queue,
// pacing). Both hand everything for the device to the io_context by posting; the device calls
// the session's send/close from the io thread. Construction and stop() from the main thread.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::sim {

class Device;

class PtyLink {
 public:
  // Opens the pty, sets the slave raw and makes `link` a symlink to it (replacing an older
  // symlink, refusing any other kind of file). Throws std::runtime_error naming the failed step.
  PtyLink(boost::asio::io_context& io, Device& device, std::string link, unsigned baud);
  ~PtyLink();  // stop()
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;

  void start();
  // Ends both threads, closes the pty and removes the symlink when it is still ours. Idempotent.
  void stop();
  std::string slave_name() const;

  // For the session (io thread): queue a line for the session of generation `gen`; hang it up.
  void enqueue(std::uint64_t gen, std::string line, bool droppable);
  void hang_up(std::uint64_t gen);
  // Bytes queued and not yet written for that session; 0 when it is no longer the current one.
  std::size_t backlog(std::uint64_t gen);

 private:
  class UsbSession;

  void open_pty();      // master fd, raw slave settings, symlink; fd_mutex_ held or unshared
  void replace_pty();   // a new pty behind the link, then the old master closed; fd_mutex_ held
  void request_stop();  // both threads end soon; any thread
  void read_loop();
  void write_loop();
  void wake();
  void end_session();
  void release_exclusive();

  boost::asio::io_context& io_;
  Device& device_;
  std::string link_;
  unsigned baud_;

  mutable std::mutex fd_mutex_;  // master_ and slave_name_ change when the pty is replaced
  int master_ = -1;
  std::string slave_name_;
  int wake_[2] = {-1, -1};

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  struct Queued {
    std::string bytes;
    bool droppable = false;  // a spectrum frame, which may give way to newer ones
  };
  std::deque<Queued> queue_;
  std::size_t queued_bytes_ = 0;

  std::atomic<std::uint64_t> generation_{0};  // the current session's; 0 when none
  std::atomic<std::uint64_t> hang_up_gen_{0};
  std::atomic<bool> stopping_{false};
  std::shared_ptr<UsbSession> session_;  // reader thread only
  std::thread reader_, writer_;
};

}  // namespace velmora::sim

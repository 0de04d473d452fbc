#pragma once
// The narrow port interface that the serial service drives. The service's reader thread is the
// only user of an open Port; backends: PosixPort (posix_port.hpp), and fakes in the tests.
//
// Errors: every operation that fails throws PortError, whose what() is the system's own text
// (for example "Input/output error") and whose kind tells the reader thread how to react.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace velmora::serial {

enum class PortErrorKind {
  timed_out,          // could not complete within the time-out
  interrupted,        // the wait was cut short by a signal
  permission_denied,  // the system refused access to the device
  not_allowed,        // not a port this program opens; the message is the page's text as it is
  other,
};

class PortError : public std::runtime_error {
 public:
  PortError(PortErrorKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  PortErrorKind kind() const noexcept { return kind_; }

 private:
  PortErrorKind kind_;
};

// Cuts a Port::read in progress short (it then returns 0, or data that arrived meanwhile).
// Thread-safe; may outlive its port, after which wake() does nothing useful.
class Wakeup {
 public:
  virtual ~Wakeup() = default;
  virtual void wake() noexcept = 0;
};

// One open port. Not thread-safe: one thread at a time uses it. The destructor closes it.
class Port {
 public:
  virtual ~Port() = default;

  // Waits at most the time-out for bytes, then returns those that have arrived, up to
  // buf.size(), without waiting for more. Returns 0 when nothing arrived in time or the wait was
  // woken (no exception on this path: an idle reader runs it 200 times a second). Throws
  // PortError for failures, a hang-up included; a backend may also report a time-out or an
  // interruption as PortError of that kind, which the reader ignores likewise.
  virtual std::size_t read(std::span<std::byte> buf) = 0;

  // Waits at most the time-out without reading, for a wake-up or for the port to fail: what
  // arrives meanwhile stays in the system's buffers (and the device is held back), yet a hang-up
  // still throws PortError as read does. For a reader with nowhere to put what it would read.
  virtual void wait_unread() = 0;

  // Writes every byte, or throws PortError (timed_out when the whole of `data` could not be
  // written within the time-out).
  virtual void write_all(std::span<const std::byte> data) = 0;

  // The bound of each later read and of each whole write_all.
  virtual void set_timeout(std::chrono::milliseconds timeout) = 0;

  // Turns DTR and RTS off together, in one request to the device. Boards with the usual ESP32
  // auto-reset circuit hold the chip in reset while DTR is off and RTS is on, so the lines are
  // never set one at a time. Throws PortError when the device has no modem lines (ptys).
  virtual void clear_dtr_rts() = 0;

  // A handle another thread can use to cut a read short, or nullptr when reads cannot be woken
  // (they then end by their time-out).
  virtual std::shared_ptr<Wakeup> wakeup() { return nullptr; }
};

// How a port name becomes an open Port: 8N1, no flow control, `baud`, reads and writes bounded by
// `timeout`. Blocking; throws PortError on failure. Thread-safe.
class PortOpener {
 public:
  virtual ~PortOpener() = default;
  virtual std::unique_ptr<Port> open(const std::string& name, std::uint32_t baud,
                                     std::chrono::milliseconds timeout) = 0;
};

}  // namespace velmora::serial

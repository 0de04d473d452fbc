#pragma once
// The POSIX serial port backend: termios + poll on a descriptor opened O_NONBLOCK | O_CLOEXEC.
// Works for USB/UART ttys and for pseudo-terminals (which have no modem lines).
//
// Usable on its own, for example by a test that talks to a device over its pty:
//
//   auto port = velmora::serial::PosixPort::open("/dev/pts/7", 460800, std::chrono::seconds(1));
//   port->write_all("#HELLO 1\n");
//   std::string got = port->read_available();  // "" when nothing arrived within the time-out
//
// Opening is exclusive: flock(LOCK_EX | LOCK_NB) (holds even against root) and TIOCEXCL (keeps
// out other non-root openers that do not lock); a held port fails with EBUSY's text
// "Device or resource busy". A hang-up (device unplugged, far end of a pty closed) makes read
// fail with "Input/output error" instead of returning nothing forever.
//
// Threading: one thread at a time per port, except wakeup(), whose handle any thread may use.
// Blocking: read and write_all wait at most the time-out; open does not wait for the device.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "serial/port.hpp"
#include "serial/unique_fd.hpp"

namespace velmora::serial {

class EventWakeup;

class PosixPort final : public Port {
 public:
  // Opens the tty at `path` exclusively, raw 8N1 without flow control at `baud` (a standard rate;
  // others fail with "unsupported baud rate: N"), reads and writes bounded by `timeout`.
  // DTR and RTS are left as the system sets them (both on); see clear_dtr_rts. Throws PortError.
  static std::unique_ptr<PosixPort> open(const std::string& path, std::uint32_t baud,
                                         std::chrono::milliseconds timeout);
  ~PosixPort() override;

  std::size_t read(std::span<std::byte> buf) override;
  void wait_unread() override;
  void write_all(std::span<const std::byte> data) override;
  void set_timeout(std::chrono::milliseconds timeout) override;
  void clear_dtr_rts() override;
  std::shared_ptr<Wakeup> wakeup() override;

  // Conveniences for tools and tests.
  void write_all(std::string_view text);
  // One read: what arrived within the time-out, "" when nothing did or after a wake-up. Throws
  // PortError for real failures (hang-up included).
  std::string read_available();
  int native_handle() const noexcept { return fd_.get(); }

 private:
  PosixPort(UniqueFd fd, std::shared_ptr<EventWakeup> wake, std::chrono::milliseconds timeout);

  UniqueFd fd_;
  std::shared_ptr<EventWakeup> wake_;
  std::chrono::milliseconds timeout_;
};

// Opens ports by device path with PosixPort::open.
class PosixPortOpener final : public PortOpener {
 public:
  std::unique_ptr<Port> open(const std::string& name, std::uint32_t baud,
                             std::chrono::milliseconds timeout) override;
};

}  // namespace velmora::serial

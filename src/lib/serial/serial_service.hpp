#pragma once
// The serial port service offered to the page: four commands and two events.
//
// Threading: every command runs to completion on the caller's thread (the shell's one dispatch
// thread). serial_open and serial_close may block while the previous reader thread ends (at most
// about one write time-out plus one read time-out). Events are emitted from the reader thread
// through the EventSink, which must be safe to call from any thread and outlive the Serial.
//
// Errors: a command that fails throws CommandFailure whose what() is the exact text the page
// receives; nothing else escapes a command.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::serial {

// A command's failure; what() is the text handed to the page unchanged.
class CommandFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the reader thread's events go ("serial-lines", "serial-closed"). Called from reader
// threads; a throwing emit is ignored by the caller. emit must not call the serial commands
// (they may wait for the very thread that is emitting): hand the event to another thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, nlohmann::ordered_json payload) = 0;
  // Asked by a reader thread before each read: whether what it reads has somewhere to go. When
  // not, `room` is called once, from any thread, when there is room again, and the reader leaves
  // the port unread meanwhile (the device is held back), still writing and watching for a
  // hang-up. `room` only wakes the reader; it must not call the serial commands.
  virtual bool has_room(std::function<void()> /*room*/) { return true; }
};

class PortOpener;  // how a port name becomes an open port (port.hpp); POSIX backend by default

// The service's only state: at most one open port, owned by its reader thread.
class Serial {
 public:
  // Uses the POSIX backend for I/O.
  explicit Serial(EventSink& events);
  // For tests: a chosen backend (fakes that inject faults).
  Serial(EventSink& events, std::shared_ptr<PortOpener> opener);
  ~Serial();  // stops any open port and waits for its reader thread
  Serial(const Serial&) = delete;
  Serial& operator=(const Serial&) = delete;

  struct Impl;

 private:
  friend std::uint64_t serial_open(Serial&, const std::string&, std::uint32_t);
  friend void serial_write(Serial&, std::string_view);
  friend void serial_close(Serial&, std::optional<std::uint64_t>);
  std::unique_ptr<Impl> impl_;
};

class AllowedPorts;  // the listed ports and those named on the command line (allowed_ports.hpp)

// JSON array of {name, label, usb} objects (keys in that order), in the listing library's order.
nlohmann::ordered_json serial_list();
// The same for `ports`: the listed ports, then those named on the command line.
nlohmann::ordered_json serial_list(const AllowedPorts& ports);

// Opens `name` at `baud` (8N1, no flow control), closing any open port first. Returns the new
// generation number (1, 2, ...). Fails with "busy: <message>" or the message.
std::uint64_t serial_open(Serial& st, const std::string& name, std::uint32_t baud);

// Queues the UTF-8 bytes of `data` for the open port. Fails with "port not open".
void serial_write(Serial& st, std::string_view data);

// Closes the open port when `gen` is absent or is the current generation; otherwise does nothing.
void serial_close(Serial& st, std::optional<std::uint64_t> gen);

}  // namespace velmora::serial

#include "serial/reader.hpp"

#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "serial/line_assembly.hpp"

namespace velmora::serial {

namespace {

// Writes one queued item under the write time-out and sets the read time-out back, also after a
// failed write. Returns the text that ends the port, if any; a failed setting back is the one
// reported.
std::optional<std::string> write_item(Port& port, const std::string& item) {
  try {
    port.set_timeout(kWriteTimeout);
  } catch (const PortError& e) {
    return e.what();
  }
  std::optional<std::string> write_failure;
  try {
    port.write_all(std::as_bytes(std::span(item.data(), item.size())));
  } catch (const PortError& e) {
    write_failure = e.what();
  }
  try {
    port.set_timeout(kReadTimeout);
  } catch (const PortError& e) {
    return e.what();
  }
  return write_failure;
}

void emit_ignoring_failure(EventSink& events, std::string_view event,
                           nlohmann::ordered_json payload) {
  try {
    events.emit(event, std::move(payload));
  } catch (...) {
    // A failed emission must not end the port.
  }
}

std::optional<std::string> pump(Port& port, WriteReceiver& queue, const std::atomic<bool>& stop,
                                EventSink& events) {
  std::array<std::byte, kReadBufferSize> buf;
  std::string pending;
  pending.reserve(kMaxPendingBytes);
  if (stop.load()) return std::nullopt;
  std::string item;
  // Whether the events may take more lines; set again, and the port woken, by the sink's call
  // back once the page has caught up.
  const auto room = std::make_shared<std::atomic<bool>>(true);
  const std::shared_ptr<Wakeup> wake = port.wakeup();
  while (true) {
    // Every queued item goes out before the next read, whether there is room to read or not.
    while (true) {
      const auto outcome = queue.try_receive(item);
      if (outcome == WriteReceiver::Outcome::closed) return std::nullopt;
      if (outcome == WriteReceiver::Outcome::empty) break;
      if (auto failure = write_item(port, item)) return failure;
    }
    if (room->load()) {
      // Cleared first: a call back that comes before has_room returns is not lost.
      room->store(false);
      if (events.has_room([room, wake] {
            room->store(true);
            if (wake) wake->wake();
          }))
        room->store(true);
    }
    try {
      if (!room->load()) {
        port.wait_unread();
        if (stop.load()) return std::nullopt;
        continue;
      }
      const std::size_t n = port.read(buf);
      if (n > 0) {
        auto lines =
            assemble_lines(pending, std::string_view(reinterpret_cast<const char*>(buf.data()), n));
        if (!lines.empty()) emit_ignoring_failure(events, "serial-lines", std::move(lines));
      }
    } catch (const PortError& e) {
      if (e.kind() != PortErrorKind::timed_out && e.kind() != PortErrorKind::interrupted) {
        return e.what();
      }
    }
    if (stop.load()) return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> pump_port(Port& port, WriteReceiver& queue,
                                     const std::atomic<bool>& stop, EventSink& events) {
  try {
    return pump(port, queue, stop, events);
  } catch (const std::exception& e) {
    // Not a port failure (out of memory, a fake's bug): still end the port, never the process.
    return e.what();
  } catch (...) {
    return "reader thread failed";
  }
}

}  // namespace velmora::serial

#pragma once
// The loop of a reader thread: queued writes first, then one timed read, its lines emitted as
// "serial-lines". While the events have no room (EventSink::has_room) the port is left unread
// but still written and watched for a hang-up. Runs on the reader thread, which alone uses the
// port.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "serial/port.hpp"
#include "serial/serial_service.hpp"
#include "serial/write_queue.hpp"

namespace velmora::serial {

inline constexpr std::chrono::milliseconds kReadTimeout{5};
inline constexpr std::chrono::milliseconds kWriteTimeout{1000};
inline constexpr std::size_t kReadBufferSize = 4096;

// Runs until `stop` is set or the queue is closed (returns std::nullopt: a quiet end) or until
// the port fails (returns the failure's text). Leaves the port open; the caller closes it.
// Blocking: returns within about one read time-out of a stop request, or after the write in
// progress. Never throws.
std::optional<std::string> pump_port(Port& port, WriteReceiver& queue,
                                     const std::atomic<bool>& stop, EventSink& events);

}  // namespace velmora::serial

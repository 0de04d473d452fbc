/*
 * Reduces udev and inotify events to a PortChange and decides from it whether the page is told.
 * Inotify bytes are first split into events, which are then matched by watch descriptor and entry
 * name against the watched folders. Nothing is kept between calls: the caller holds the folders
 * and the last list.
 */
#include "serial/port_events.hpp"

#include <sys/inotify.h>

#include <algorithm>
#include <cstring>

namespace velmora::serial {

PortChange udev_change(const UdevEvent& event) {
  if (event.subsystem != "tty" || !event.devnode || event.devnode->empty() || !event.action) {
    return PortChange::none;
  }
  const std::string& action = *event.action;
  if (action == "add" || action == "remove" || action == "change") return PortChange::changed;
  return PortChange::none;
}

std::vector<InotifyEvent> parse_inotify(std::span<const std::byte> bytes) {
  std::vector<InotifyEvent> events;
  constexpr std::size_t header = sizeof(inotify_event);
  while (bytes.size() >= header) {
    inotify_event raw{};
    // Copied out because the bytes need not be aligned for an inotify_event.
    std::memcpy(&raw, bytes.data(), header);
    // The loop condition guarantees at least a header, so the subtraction cannot wrap.
    if (raw.len > bytes.size() - header) break;
    const auto* name = reinterpret_cast<const char*>(bytes.data() + header);
    // The kernel pads the name with NULs up to raw.len; an event without a name has length 0 and
    // gives an empty string.
    InotifyEvent event{raw.wd, raw.mask, std::string(name, ::strnlen(name, raw.len))};
    events.push_back(std::move(event));
    bytes = bytes.subspan(header + raw.len);
  }
  return events;
}

std::optional<PortEntry> port_entry(const std::string& path) {
  if (path.empty() || path.back() == '/') return std::nullopt;
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return PortEntry{".", path};
  // "/ttyV" gives {"/", "ttyV"}; the general case below would leave the folder empty.
  if (slash == 0) return PortEntry{"/", path.substr(1)};
  return PortEntry{path.substr(0, slash), path.substr(slash + 1)};
}

PortChange inotify_change(const std::vector<WatchedFolder>& watched, const InotifyEvent& event) {
  // Tested before the folder lookup, because an overflow event carries the descriptor -1 and would
  // match no folder.
  if (event.mask & IN_Q_OVERFLOW) return PortChange::appeared;
  const auto folder = std::find_if(watched.begin(), watched.end(),
                                   [&](const WatchedFolder& f) { return f.wd == event.wd; });
  if (folder == watched.end()) return PortChange::none;
  if (std::find(folder->names.begin(), folder->names.end(), event.name) == folder->names.end()) {
    return PortChange::none;
  }
  if (event.mask & (IN_CREATE | IN_MOVED_TO)) return PortChange::appeared;
  if (event.mask & (IN_DELETE | IN_MOVED_FROM)) return PortChange::changed;
  return PortChange::none;
}

bool worth_reporting(PortChange change, const nlohmann::ordered_json& last,
                     const nlohmann::ordered_json& now) {
  switch (change) {
    case PortChange::appeared:
      return true;
    case PortChange::changed:
      // The order of the ports counts too: the same ports in another order are a difference.
      return now != last;
    case PortChange::none:
      return false;
  }
  return false;
}

}  // namespace velmora::serial

#pragma once
// What the port watcher's sources say, read without any I/O: which udev events touch serial
// ports, how the bytes read from an inotify descriptor split into events, which of those name a
// port given with --port, and whether a new port list is worth telling the page about.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::serial {

// How much one event may change the port list. Ordered: a batch of events counts as its largest.
enum class PortChange {
  none,      // nothing the list depends on
  changed,   // the list may differ: compare it with the last one told
  appeared,  // a port named with --port (re)appeared: tell it even when the list looks the same
};

// The fields of a udev device event that matter here; absent where libudev gives none.
struct UdevEvent {
  std::optional<std::string> action;
  std::optional<std::string> subsystem;
  std::optional<std::string> devnode;
};

// A tty device node that was added, removed or changed may change the list; anything else not.
PortChange udev_change(const UdevEvent& event);

// One inotify event as the kernel reports it; `name` without its NUL padding.
struct InotifyEvent {
  int wd = -1;
  std::uint32_t mask = 0;
  std::string name;
  bool operator==(const InotifyEvent&) const = default;
};

// The events in `bytes` as read(2) returned them from an inotify descriptor. A record cut short
// ends the parse: the events before it are returned, none is invented.
std::vector<InotifyEvent> parse_inotify(std::span<const std::byte> bytes);

// The folder to watch for a port named with --port, and the entry's name in it: "/tmp/x/ttyV"
// gives {"/tmp/x", "ttyV"}, "ttyV" gives {".", "ttyV"}. Nullopt when the path names no entry
// (empty, or ending in "/").
struct PortEntry {
  std::string folder;
  std::string name;
  bool operator==(const PortEntry&) const = default;
};
std::optional<PortEntry> port_entry(const std::string& path);

// A folder being watched and the names of the named ports inside it.
struct WatchedFolder {
  int wd = -1;
  std::vector<std::string> names;
};

// What `event` means for the named ports: an entry of a watched name created or renamed into
// place is an appearance (the virtual device makes its link with symlink and rename), one deleted
// or renamed away may change the list, and a queue overflow may have hidden either, so it counts
// as an appearance.
PortChange inotify_change(const std::vector<WatchedFolder>& watched, const InotifyEvent& event);

// Whether to tell the page `now` after a batch of events that amounts to `change`, when `last`
// is what it was told last (or what it would have listed at the start).
bool worth_reporting(PortChange change, const nlohmann::ordered_json& last,
                     const nlohmann::ordered_json& now);

}  // namespace velmora::serial

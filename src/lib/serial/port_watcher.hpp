#pragma once
// Watches the system's serial ports and the ports named with --port, and reports the port list
// (as serial_list gives it) when it changes or a named port (re)appears. Sources: a libudev
// monitor of the tty subsystem (device nodes added, removed or changed) and inotify on the folders
// of the named ports (entries created, renamed into place, deleted or renamed away). Events that
// come in a burst (an adapter's node and its links, the virtual device's symlink and rename) are
// settled for a moment and reported once.
//
// Threading: one thread of its own waits in poll() on both sources and a stop descriptor; it
// reads the list (AllowedPorts::list, sysfs) and calls `report` and `log` from there. Creating the
// watcher sets up the sources before it returns, so a change made afterwards is seen; destroying
// it stops and joins the thread.
//
// Without libudev's monitor (no udev in a container, no netlink socket) or a folder to watch, it
// says so once through `log` and keeps what works.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "serial/allowed_ports.hpp"

namespace velmora::serial {

class PortWatcher {
 public:
  // Receives each list worth telling, from the watcher's thread.
  using Report = std::function<void(nlohmann::ordered_json ports)>;
  // Receives a line about a source that could not be set up (no trailing newline).
  using Log = std::function<void(std::string_view line)>;

  // `ports` must outlive the watcher. Throws std::runtime_error naming the step when the stop
  // descriptor or the thread cannot be made; a source that cannot be set up is only logged.
  PortWatcher(const AllowedPorts& ports, Report report, Log log = {});
  ~PortWatcher();
  PortWatcher(const PortWatcher&) = delete;
  PortWatcher& operator=(const PortWatcher&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::serial

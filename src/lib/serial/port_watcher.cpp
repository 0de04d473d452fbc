/*
 * Keeps a last known port list and replaces it when a kernel or udev event leads to a different
 * one worth telling. One thread sleeps in poll() on a stop eventfd, the udev monitor and inotify;
 * take() turns what is ready into a PortChange, and the strongest value seen in a burst decides
 * whether the ports are listed again. The constructor opens the sources before it starts the
 * thread, and from then on that thread alone uses them, so Impl has no lock. A source that is
 * missing or given up becomes descriptor -1, which poll() skips.
 */
#include "serial/port_watcher.hpp"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "serial/port_events.hpp"
#include "serial/port_listing.hpp"
#include "serial/unique_fd.hpp"

namespace velmora::serial {

namespace {

// A burst (an adapter's node and its by-id links, a symlink and its rename) is over once the
// sources stay quiet this long; a source that never does is reported after kMaxSettleRounds.
constexpr int kSettleMs = 100;
// Bounds the wait of a burst: with an event every 90 ms the tenth round ends it after about 900
// ms, while a single event is handled after 100 ms of silence.
constexpr int kMaxSettleRounds = 10;
// Socket errors in a row after which the udev monitor is given up.
constexpr int kMaxUdevErrors = 100;

// IN_ONLYDIR makes adding the watch fail when the path is not a directory. IN_IGNORED is not asked
// for, because the kernel sends it anyway when a watch ends.
constexpr std::uint32_t kFolderEvents =
    IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;

struct UdevUnref {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};

// libudev returns null for a property the device lacks, and building a std::string from null is
// undefined. The copy also outlives the device that owns the text.
std::optional<std::string> text_or_none(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

std::string system_text(int error) { return std::strerror(error); }

}  // namespace

struct PortWatcher::Impl {
  Impl(const AllowedPorts& ports, Report report, Log log)
      : ports(ports), report(std::move(report)), log(std::move(log)) {}

  void say(const std::string& line) {
    if (!log) return;
    try {
      log(line);
    } catch (...) {
      // A log line that cannot be written changes nothing here.
    }
  }

  // Works on locals and moves them into the members only at the end, so a non-null monitor is one
  // that is already receiving.
  void open_udev() {
    std::unique_ptr<udev, UdevUnref> context(udev_new());
    if (!context) {
      say("velmora: plugged serial ports are not watched (udev: " + system_text(errno) + ")");
      return;
    }
    // The "udev" source delivers events after the udev daemon has processed its rules, so links
    // and permissions are in place by then; "kernel" would deliver them earlier.
    std::unique_ptr<udev_monitor, UdevUnref> m(
        udev_monitor_new_from_netlink(context.get(), "udev"));
    if (!m) {
      say("velmora: plugged serial ports are not watched (udev monitor: " + system_text(errno) +
          ")");
      return;
    }
    // The filter is set before receiving starts, so no other subsystem's events get queued. Both
    // calls return a negative errno, hence the -rc in the message.
    int rc = udev_monitor_filter_add_match_subsystem_devtype(m.get(), "tty", nullptr);
    if (rc >= 0) rc = udev_monitor_enable_receiving(m.get());
    if (rc < 0) {
      say("velmora: plugged serial ports are not watched (udev monitor filter: " +
          system_text(-rc) + ")");
      return;
    }
    udev_context = std::move(context);
    monitor = std::move(m);
  }

  void open_inotify(const std::vector<std::string>& named) {
    if (named.empty()) return;
    inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify) {
      say("velmora: ports named with --port are not watched (inotify: " + system_text(errno) + ")");
      return;
    }
    for (const auto& path : named) {
      const auto entry = port_entry(path);
      if (!entry) continue;
      const int wd = ::inotify_add_watch(inotify.get(), entry->folder.c_str(), kFolderEvents);
      if (wd < 0) {
        say("velmora: --port " + path + " is not watched (" + entry->folder + ": " +
            system_text(errno) + ")");
        continue;
      }
      // Two spellings of one folder share a watch.
      auto folder = std::find_if(folders.begin(), folders.end(),
                                 [&](const WatchedFolder& f) { return f.wd == wd; });
      if (folder == folders.end()) {
        folders.push_back({wd, {}});
        // push_back may have moved the elements, so the iterator is taken anew.
        folder = std::prev(folders.end());
        folder_paths.emplace_back(wd, entry->folder);
      }
      // Two named ports in /dev give one WatchedFolder with two names, under the same watch
      // descriptor.
      folder->names.push_back(entry->name);
    }
  }

  int udev_fd() const { return monitor ? udev_monitor_get_fd(monitor.get()) : -1; }

  PortChange drain_udev() {
    PortChange change = PortChange::none;
    // Receives until libudev has nothing more to give. std::max depends on PortChange's
    // enumerators being ordered from none upwards.
    while (std::unique_ptr<udev_device, UdevUnref> device{
        udev_monitor_receive_device(monitor.get())}) {
      change = std::max(change, udev_change({text_or_none(udev_device_get_action(device.get())),
                                             text_or_none(udev_device_get_subsystem(device.get())),
                                             text_or_none(udev_device_get_devnode(device.get()))}));
    }
    return change;
  }

  PortChange drain_inotify() {
    PortChange change = PortChange::none;
    // The kernel writes inotify_event records here, so the buffer needs their alignment. A read
    // returns whole records only, and 4096 bytes hold even one with the longest file name.
    alignas(inotify_event) std::byte buffer[4096];
    for (;;) {
      const ssize_t n = ::read(inotify.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (const auto& event : parse_inotify({buffer, static_cast<std::size_t>(n)})) {
        change = std::max(change, inotify_change(folders, event));
        // Comes after the classification, which still needs the folder's entry that this call
        // erases.
        if (event.mask & IN_IGNORED) forget_folder(event.wd);
      }
    }
    return change;
  }

  // The folder went away (deleted, unmounted): the kernel dropped its watch.
  void forget_folder(int wd) {
    const auto path = std::find_if(folder_paths.begin(), folder_paths.end(),
                                   [&](const auto& p) { return p.first == wd; });
    if (path != folder_paths.end()) {
      say("velmora: " + path->second + " is gone; its ports are no longer watched");
      folder_paths.erase(path);
    }
    std::erase_if(folders, [&](const WatchedFolder& f) { return f.wd == wd; });
  }

  // What the ready descriptors hold; false when the watcher is to stop.
  bool take(pollfd (&fds)[3], PortChange& change) {
    if (fds[0].revents != 0) return false;
    // An invalid descriptor would make every later poll() return at once; dropping the monitor
    // turns its slot into -1.
    if (fds[1].revents & POLLNVAL) {
      say("velmora: the udev monitor failed; plugged serial ports are no longer watched");
      monitor.reset();
    } else if (fds[1].revents & POLLERR) {
      // Events were lost (the socket's buffer overflowed): read the error away and look again.
      // An error that reading does not clear would wake this thread for ever: give up on udev.
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(fds[1].fd, SOL_SOCKET, SO_ERROR, &error, &size);
      // What was lost is unknown, so a change is assumed and the listing decides.
      change = std::max(change, PortChange::changed);
      // The first 100 errors are tolerated and the 101st closes the monitor. Only a wake-up with
      // data and no error sets the count back to zero.
      if (++udev_errors > kMaxUdevErrors) {
        say("velmora: the udev monitor keeps failing; plugged serial ports are no longer watched");
        monitor.reset();
      }
    } else if (fds[1].revents & POLLIN) {
      udev_errors = 0;
    }
    // Tests monitor again because the branches above may have closed it.
    if (monitor && (fds[1].revents & POLLIN)) change = std::max(change, drain_udev());
    if (fds[2].revents & POLLNVAL) {
      say("velmora: inotify failed; ports named with --port are no longer watched");
      inotify.reset();
    } else if (fds[2].revents & POLLIN) {
      change = std::max(change, drain_inotify());
    }
    return true;
  }

  std::optional<nlohmann::ordered_json> current() {
    try {
      return ports_to_json(ports.list());
    } catch (const std::exception& e) {
      say(std::string("velmora: serial port listing failed: ") + e.what());
      return std::nullopt;
    }
  }

  void run() {
    // The sources are already open, so a change made during this first listing stays queued and is
    // seen by the loop. If the listing fails, the comparison starts from JSON null.
    nlohmann::ordered_json last = current().value_or(nlohmann::ordered_json());
    for (;;) {
      pollfd fds[3] = {{stop.get(), POLLIN, 0},
                       {udev_fd(), POLLIN, 0},
                       {inotify ? inotify.get() : -1, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        say("velmora: watching serial ports stopped (poll: " + system_text(errno) + ")");
        return;
      }
      PortChange change = PortChange::none;
      if (!take(fds, change)) return;
      for (int round = 0; round < kMaxSettleRounds; ++round) {
        // take() may have closed a source in the previous round, so the descriptors are fetched
        // again.
        fds[1].fd = udev_fd();
        fds[2].fd = inotify ? inotify.get() : -1;
        for (auto& fd : fds) fd.revents = 0;
        const int ready = ::poll(fds, 3, kSettleMs);
        if (ready < 0 && errno == EINTR) continue;
        // Zero means the burst is over. Another poll() error also ends the settling, and what has
        // been gathered is still handled.
        if (ready <= 0) break;
        if (!take(fds, change)) return;
      }
      if (change == PortChange::none) continue;
      auto now = current();
      if (!now || !worth_reporting(change, last, *now)) continue;
      // Stored before the call, since report receives the list by move.
      last = *now;
      try {
        report(std::move(*now));
      } catch (...) {
        // The page misses this list; the next change brings a whole one again.
      }
    }
  }

  const AllowedPorts& ports;
  Report report;
  Log log;
  UniqueFd stop;
  std::unique_ptr<udev, UdevUnref> udev_context;
  std::unique_ptr<udev_monitor, UdevUnref> monitor;
  UniqueFd inotify;
  // Tied to folder_paths by watch descriptor; forget_folder erases from both.
  std::vector<WatchedFolder> folders;
  std::vector<std::pair<int, std::string>> folder_paths;  // wd and folder, for the log
  int udev_errors = 0;
  std::thread thread;
};

PortWatcher::PortWatcher(const AllowedPorts& ports, Report report, Log log)
    : impl_(std::make_unique<Impl>(ports, std::move(report), std::move(log))) {
  // Without this descriptor the destructor could not wake the thread, so failure here is fatal,
  // unlike that of a source.
  impl_->stop.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl_->stop) throw std::runtime_error("port watcher: eventfd: " + system_text(errno));
  impl_->open_udev();
  impl_->open_inotify(ports.named());
  try {
    // Started last, when Impl is complete. The raw pointer stays valid because the destructor
    // joins before impl_ is released.
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("port watcher: thread: ") + e.what());
  }
}

// The eventfd is never read, so it stays readable and stops the thread even in the middle of a
// burst. The join waits for a report or log call in progress, so the watcher must not be destroyed
// from inside one.
PortWatcher::~PortWatcher() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(impl_->stop.get(), &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace velmora::serial

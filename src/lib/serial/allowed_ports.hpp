#pragma once
// Which ports serial_open may open: the ports the system lists and the ports the user named on
// the command line (velmora --port PATH). Anything else, such as the user's own terminal or
// /dev/tty, is refused before it is opened, so it is never set raw, locked or read. The automation
// build (tests only) also accepts pseudo-terminals, which the system never lists.
//
// Names are compared as the files they resolve to (realpath) at the moment of each open or
// listing: a symlink to a listed port is that port, and a link whose target changes (a re-plugged
// adapter, the virtual device's pty) is followed.
//
// Threading: everything here may be called from any thread. list(), allows() and open() block
// briefly (they read sysfs and resolve paths).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/port.hpp"
#include "serial/port_listing.hpp"

namespace velmora::serial {

// The system's ports as the listing library reports them; throws std::runtime_error with the
// library's message when it cannot enumerate.
using PortEnumerator = std::function<std::vector<PortDescription>()>;

class AllowedPorts {
 public:
  // `named`: the paths given with --port, in order. `pseudo_terminals`: accept any pty as well.
  explicit AllowedPorts(std::vector<std::string> named, bool pseudo_terminals = false,
                        PortEnumerator enumerate = enumerate_ports);

  // Each named port that the list does not hold (name and label: the path as given; usb: false),
  // then the listed ports in the library's order. The page puts USB ports first, so a named port
  // comes before the listed ports that are not USB (such as a built-in /dev/ttyS0). Throws
  // std::runtime_error with the library's message when the system's ports cannot be enumerated.
  std::vector<PortInfo> list() const;

  // The file to open for `name` (its resolved path, or `name` itself when it does not resolve),
  // or nullopt when `name` is not a port this program may open. When the system's ports cannot
  // be enumerated, only the named ports (and ptys) are allowed.
  std::optional<std::string> path_to_open(const std::string& name) const;

  // The paths given with --port, in order, as given.
  const std::vector<std::string>& named() const { return named_; }

 private:
  std::vector<std::string> named_;
  bool pseudo_terminals_;
  PortEnumerator enumerate_;
};

// Opens through `inner` only the ports that `allowed` allows; any other name fails with
// PortError(not_allowed, "not a serial port: <name>") without being opened.
class AllowedPortOpener final : public PortOpener {
 public:
  AllowedPortOpener(AllowedPorts allowed, std::shared_ptr<PortOpener> inner);
  std::unique_ptr<Port> open(const std::string& name, std::uint32_t baud,
                             std::chrono::milliseconds timeout) override;

 private:
  const AllowedPorts allowed_;
  std::shared_ptr<PortOpener> inner_;
};

// Whether `path` is (or links to) the slave side of a pseudo-terminal.
bool is_pseudo_terminal(const std::string& path);

}  // namespace velmora::serial

#include "serial/allowed_ports.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>

namespace velmora::serial {

namespace {

// Unix 98 pseudo-terminal slaves (/dev/pts/N) have the character-device majors 136 to 143.
constexpr unsigned kPtySlaveFirstMajor = 136;
constexpr unsigned kPtySlaveLastMajor = 143;

std::optional<std::string> resolve(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// Whether `name` (resolved: `name_real`) is one of `ports`: the same text, or the same file.
bool one_of(const std::string& name, const std::optional<std::string>& name_real,
            const std::vector<std::string>& ports) {
  for (const auto& port : ports) {
    if (port == name) return true;
    if (!name_real) continue;
    if (const auto port_real = resolve(port); port_real && *port_real == *name_real) return true;
  }
  return false;
}

std::vector<std::string> names_of(const std::vector<PortDescription>& ports) {
  std::vector<std::string> names;
  names.reserve(ports.size());
  for (const auto& p : ports) names.push_back(p.name);
  return names;
}

}  // namespace

bool is_pseudo_terminal(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned m = ::major(st.st_rdev);
  return m >= kPtySlaveFirstMajor && m <= kPtySlaveLastMajor;
}

AllowedPorts::AllowedPorts(std::vector<std::string> named, bool pseudo_terminals,
                           PortEnumerator enumerate)
    : named_(std::move(named)),
      pseudo_terminals_(pseudo_terminals),
      enumerate_(std::move(enumerate)) {}

std::vector<PortInfo> AllowedPorts::list() const {
  const auto listed = enumerate_();
  std::vector<PortInfo> infos;
  infos.reserve(listed.size() + named_.size());
  // The ports the user named come first: the one they mean (make run's virtual device) is then
  // the one selected, not a built-in serial port the system happens to list.
  std::vector<std::string> names = names_of(listed);
  for (const auto& path : named_) {
    if (one_of(path, resolve(path), names)) continue;
    infos.push_back({path, path, false});
    names.push_back(path);
  }
  for (const auto& d : listed) infos.push_back(describe_port(d));
  return infos;
}

std::optional<std::string> AllowedPorts::path_to_open(const std::string& name) const {
  const auto real = resolve(name);
  // The file that was checked is the one opened, even if a link changes in between.
  const std::string path = real.value_or(name);
  if (one_of(name, real, named_)) return path;
  if (pseudo_terminals_ && is_pseudo_terminal(path)) return path;
  std::vector<std::string> listed;
  try {
    listed = names_of(enumerate_());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (one_of(name, real, listed)) return path;
  return std::nullopt;
}

AllowedPortOpener::AllowedPortOpener(AllowedPorts allowed, std::shared_ptr<PortOpener> inner)
    : allowed_(std::move(allowed)), inner_(std::move(inner)) {}

std::unique_ptr<Port> AllowedPortOpener::open(const std::string& name, std::uint32_t baud,
                                              std::chrono::milliseconds timeout) {
  const auto path = allowed_.path_to_open(name);
  if (!path) throw PortError(PortErrorKind::not_allowed, "not a serial port: " + name);
  return inner_->open(*path, baud, timeout);
}

}  // namespace velmora::serial

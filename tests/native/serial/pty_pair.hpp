#pragma once
// A pseudo-terminal pair: the slave is the "serial port" the service opens by name; the master is
// the far end, the device side, which the test writes and reads.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "serial/unique_fd.hpp"

namespace velmora::serial::testing {

class PtyPair {
 public:
  PtyPair() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (!master_) fail("posix_openpt");
    if (::grantpt(master_.get()) != 0) fail("grantpt");
    if (::unlockpt(master_.get()) != 0) fail("unlockpt");
    char name[128];
    if (::ptsname_r(master_.get(), name, sizeof name) != 0) fail("ptsname_r");
    slave_path_ = name;
    // Raw from the start, or bytes written before the port is configured are echoed back.
    UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) fail("open slave");
    termios t{};
    if (::tcgetattr(slave.get(), &t) != 0) fail("tcgetattr");
    ::cfmakeraw(&t);
    if (::tcsetattr(slave.get(), TCSANOW, &t) != 0) fail("tcsetattr");
  }

  const std::string& slave_path() const { return slave_path_; }
  int master_fd() const { return master_.get(); }

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(master_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail("write master");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads until `count` bytes have arrived or a generous deadline passes.
  std::string read(std::size_t count,
                   std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::string got;
    char buf[4096];
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
      pollfd pfd{master_.get(), POLLIN, 0};
      if (::poll(&pfd, 1, 50) <= 0) continue;
      const ssize_t n = ::read(master_.get(), buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      if (n < 0 && errno == EIO) break;  // no slave open any more
    }
    return got;
  }

  // The device goes away: the slave side sees a hang-up.
  void close_master() { master_.reset(); }

 private:
  [[noreturn]] static void fail(const char* step) {
    throw std::system_error(errno, std::generic_category(), step);
  }

  UniqueFd master_;
  std::string slave_path_;
};

}  // namespace velmora::serial::testing

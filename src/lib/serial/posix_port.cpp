#include "serial/posix_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace velmora::serial {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTimedOutText = "Operation timed out";

PortErrorKind kind_of(int err) {
  switch (err) {
    case ETIMEDOUT:
      return PortErrorKind::timed_out;
    case EINTR:
      return PortErrorKind::interrupted;
    case EACCES:
    case EPERM:
      return PortErrorKind::permission_denied;
    default:
      return PortErrorKind::other;
  }
}

[[noreturn]] void fail(int err) { throw PortError(kind_of(err), std::strerror(err)); }

struct BaudRate {
  std::uint32_t rate;
  speed_t speed;
};

constexpr std::array kBaudRates{
    BaudRate{50, B50},           BaudRate{75, B75},           BaudRate{110, B110},
    BaudRate{134, B134},         BaudRate{150, B150},         BaudRate{200, B200},
    BaudRate{300, B300},         BaudRate{600, B600},         BaudRate{1200, B1200},
    BaudRate{1800, B1800},       BaudRate{2400, B2400},       BaudRate{4800, B4800},
    BaudRate{9600, B9600},       BaudRate{19200, B19200},     BaudRate{38400, B38400},
    BaudRate{57600, B57600},     BaudRate{115200, B115200},   BaudRate{230400, B230400},
    BaudRate{460800, B460800},   BaudRate{500000, B500000},   BaudRate{576000, B576000},
    BaudRate{921600, B921600},   BaudRate{1000000, B1000000}, BaudRate{1152000, B1152000},
    BaudRate{1500000, B1500000}, BaudRate{2000000, B2000000}, BaudRate{2500000, B2500000},
    BaudRate{3000000, B3000000}, BaudRate{3500000, B3500000}, BaudRate{4000000, B4000000},
};

speed_t speed_for(std::uint32_t baud) {
  for (const auto& b : kBaudRates) {
    if (b.rate == baud) return b.speed;
  }
  throw PortError(PortErrorKind::other, "unsupported baud rate: " + std::to_string(baud));
}

// Raw 8N1, no flow control, reads that return what is there (poll does the waiting). Every field
// that matters is set: a tty keeps whatever the previous user left.
void configure(int fd, std::uint32_t baud) {
  const speed_t speed = speed_for(baud);
  termios t{};
  if (::tcgetattr(fd, &t) != 0) fail(errno);
  ::cfmakeraw(&t);
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) fail(errno);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) fail(errno);
}

int poll_ms(Clock::duration d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, 1 << 30));
}

}  // namespace

// An eventfd that a queued write or a stop request signals, so a read in progress returns at once
// instead of waiting out its time-out.
class EventWakeup final : public Wakeup {
 public:
  EventWakeup() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!fd_) fail(errno);
  }
  void wake() noexcept override {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_.get(), &one, sizeof one);
  }
  void drain() noexcept {
    std::uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(fd_.get(), &count, sizeof count);
  }
  int fd() const noexcept { return fd_.get(); }

 private:
  UniqueFd fd_;
};

std::unique_ptr<PosixPort> PosixPort::open(const std::string& path, std::uint32_t baud,
                                           std::chrono::milliseconds timeout) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) fail(errno);
  // The system has raised DTR and RTS. A failure below closes the descriptor, which leaves both
  // lines on or lowers both together (HUPCL): never one alone.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // Another opener holds the port. Other flock failures (a file system without locks) leave
    // TIOCEXCL as the only guard.
    if (errno == EWOULDBLOCK) fail(EBUSY);
  }
  if (::ioctl(fd.get(), TIOCEXCL) != 0) fail(errno);
  configure(fd.get(), baud);
  auto wake = std::make_shared<EventWakeup>();
  return std::unique_ptr<PosixPort>(new PosixPort(std::move(fd), std::move(wake), timeout));
}

PosixPort::PosixPort(UniqueFd fd, std::shared_ptr<EventWakeup> wake,
                     std::chrono::milliseconds timeout)
    : fd_(std::move(fd)), wake_(std::move(wake)), timeout_(timeout) {}

PosixPort::~PosixPort() {
  // TIOCEXCL outlives the descriptor on a pty (until its master closes): clear it, so that this
  // program or another can open the port again. The lock goes with the descriptor.
  ::ioctl(fd_.get(), TIOCNXCL);
  // The modem lines are not touched: closing keeps them as they are, or lowers DTR and RTS
  // together (HUPCL), never one before the other.
}

std::size_t PosixPort::read(std::span<std::byte> buf) {
  std::array<pollfd, 2> fds{pollfd{fd_.get(), POLLIN, 0}, pollfd{wake_->fd(), POLLIN, 0}};
  const int ready = ::poll(fds.data(), fds.size(), poll_ms(timeout_));
  if (ready < 0) fail(errno);
  if (ready == 0) return 0;
  if (fds[1].revents != 0) wake_->drain();
  const short port_events = fds[0].revents;
  if (port_events & POLLNVAL) fail(EBADF);
  if (port_events & (POLLIN | POLLHUP | POLLERR)) {
    const ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno != EAGAIN) fail(errno);
    // A hung-up tty reads as end-of-file for ever; report it as the failure it is.
    if (port_events & (POLLHUP | POLLERR)) fail(EIO);
  }
  return 0;
}

void PosixPort::wait_unread() {
  // No POLLIN: a hang-up and an error are reported whatever is asked for.
  std::array<pollfd, 2> fds{pollfd{fd_.get(), 0, 0}, pollfd{wake_->fd(), POLLIN, 0}};
  const int ready = ::poll(fds.data(), fds.size(), poll_ms(timeout_));
  if (ready < 0) fail(errno);
  if (ready == 0) return;
  if (fds[1].revents != 0) wake_->drain();
  if (fds[0].revents & POLLNVAL) fail(EBADF);
  if (fds[0].revents & (POLLHUP | POLLERR)) fail(EIO);
}

void PosixPort::write_all(std::span<const std::byte> data) {
  const auto deadline = Clock::now() + timeout_;
  while (!data.empty()) {
    const ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n > 0) {
      data = data.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) fail(errno);
    pollfd pfd{fd_.get(), POLLOUT, 0};
    const int ready = ::poll(&pfd, 1, poll_ms(deadline - Clock::now()));
    if (ready < 0 && errno != EINTR) fail(errno);
    if (ready == 0) throw PortError(PortErrorKind::timed_out, kTimedOutText);
    if (ready > 0 && !(pfd.revents & POLLOUT)) fail(EIO);
  }
}

void PosixPort::write_all(std::string_view text) {
  write_all(std::as_bytes(std::span(text.data(), text.size())));
}

std::string PosixPort::read_available() {
  std::array<std::byte, 4096> buf;
  try {
    const std::size_t n = read(buf);
    return std::string(reinterpret_cast<const char*>(buf.data()), n);
  } catch (const PortError& e) {
    if (e.kind() == PortErrorKind::interrupted) return {};
    throw;
  }
}

void PosixPort::set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

void PosixPort::clear_dtr_rts() {
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd_.get(), TIOCMBIC, &lines) != 0) fail(errno);
}

std::shared_ptr<Wakeup> PosixPort::wakeup() { return wake_; }

std::unique_ptr<Port> PosixPortOpener::open(const std::string& name, std::uint32_t baud,
                                            std::chrono::milliseconds timeout) {
  return PosixPort::open(name, baud, timeout);
}

}  // namespace velmora::serial

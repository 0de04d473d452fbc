#include "transport/pty_link.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <random>
#include <stdexcept>

#include "device/device.hpp"

namespace velmora::sim {
namespace {

constexpr std::size_t kMaxLine = 16384;
constexpr std::size_t kChunk = 100;
// Queued bytes beyond which spectrum frames give way, the oldest first: a reader that lags gets
// the newest picture when it catches up, and a reader that stops costs no more than this in frames.
constexpr std::size_t kFrameRoom = 8192;

std::runtime_error sys_error(const std::string& step) {
  return std::runtime_error(step + ": " + std::strerror(errno));
}

void add_ns(timespec& t, long long ns) {
  ns += t.tv_nsec;
  t.tv_sec += static_cast<time_t>(ns / 1000000000);
  t.tv_nsec = static_cast<long>(ns % 1000000000);
}

// A symlink to `target` under a fresh hidden name beside `link` ("<dir>/.<name>.XXXXXX"); the
// name is taken by symlink() itself, which never replaces anything, so a clash just means
// another try. Its path.
std::string private_symlink(const char* target, const std::string& link) {
  const auto slash = link.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : link.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? link : link.substr(slash + 1);
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937_64 rng((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tmp = dir + "." + base + ".";
    for (int i = 0; i < 6; ++i) tmp += kLetters[pick(rng)];
    if (::symlink(target, tmp.c_str()) == 0) return tmp;
    if (errno != EEXIST) throw sys_error("pty link " + link + ": symlink " + tmp);
  }
  throw std::runtime_error("pty link " + link + ": no free temporary name beside it");
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

class PtyLink::UsbSession : public Session {
 public:
  UsbSession(PtyLink& link, std::uint64_t gen) : link_(link), gen_(gen) {}
  LinkKind kind() const override { return LinkKind::kUsb; }
  void send(std::string line, bool droppable) override {
    link_.enqueue(gen_, std::move(line), droppable);
  }
  void close() override { link_.hang_up(gen_); }
  std::size_t backlog() const override { return link_.backlog(gen_); }

 private:
  PtyLink& link_;
  std::uint64_t gen_;
};

PtyLink::PtyLink(boost::asio::io_context& io, Device& device, std::string link, unsigned baud)
    : io_(io), device_(device), link_(std::move(link)), baud_(baud) {
  struct stat st {};
  if (::lstat(link_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    throw std::runtime_error("pty link: " + link_ + " exists and is not a symlink");
  }
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw sys_error("pty wake pipe");
  open_pty();
}

PtyLink::~PtyLink() {
  stop();
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void PtyLink::open_pty() {
  const int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (m < 0) throw sys_error("posix_openpt");
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0) {
    ::close(m);
    throw sys_error("unlockpt");
  }
  char name[128];
  if (::ptsname_r(m, name, sizeof name) != 0) {
    ::close(m);
    throw sys_error("ptsname");
  }
  // Raw from the start: otherwise the line discipline echoes the first bytes back.
  const int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (s < 0 || ::tcgetattr(s, &t) != 0) {
    if (s >= 0) ::close(s);
    ::close(m);
    throw sys_error("pty slave settings");
  }
  ::cfmakeraw(&t);
  ::cfsetispeed(&t, B460800);
  ::cfsetospeed(&t, B460800);
  ::tcsetattr(s, TCSANOW, &t);
  ::close(s);
  // The new link is made under a name of its own and moved over the old one, so the link is
  // never missing; whatever else lies beside it is left alone.
  std::string tmp;
  try {
    tmp = private_symlink(name, link_);
  } catch (...) {
    ::close(m);
    throw;
  }
  if (::rename(tmp.c_str(), link_.c_str()) != 0) {
    const auto error = sys_error("pty link " + link_);
    ::unlink(tmp.c_str());
    ::close(m);
    throw error;
  }
  master_ = m;
  slave_name_ = name;
}

// The new pty and its link exist before the old master closes, so an application that reopens
// the link as soon as its port ends finds the new one, never a missing device.
void PtyLink::replace_pty() {
  const int old = master_;
  try {
    open_pty();
  } catch (const std::exception& e) {
    // The USB side is gone for good; the threads end and stop() joins them.
    std::cerr << "velmora-sim: " << e.what() << "\n";
    master_ = -1;
    request_stop();
  }
  if (old >= 0) ::close(old);
}

void PtyLink::request_stop() {
  {
    // Under the queue's lock, so the writer cannot miss it between its check and its wait.
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  queue_cv_.notify_all();
  wake();
}

std::string PtyLink::slave_name() const {
  std::lock_guard lock(fd_mutex_);
  return slave_name_;
}

void PtyLink::start() {
  reader_ = std::thread([this] { read_loop(); });
  writer_ = std::thread([this] { write_loop(); });
}

// Also after the threads stopped by themselves (a failed pty replacement): they are joined all
// the same. Safe to call again.
void PtyLink::stop() {
  request_stop();
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) writer_.join();
  std::lock_guard lock(fd_mutex_);
  char target[256];
  const auto n = ::readlink(link_.c_str(), target, sizeof target - 1);
  if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == slave_name_) {
    ::unlink(link_.c_str());
  }
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

void PtyLink::wake() {
  const char c = 1;
  [[maybe_unused]] const auto n = ::write(wake_[1], &c, 1);
}

void PtyLink::enqueue(std::uint64_t gen, std::string line, bool droppable) {
  if (gen != generation_.load()) return;
  {
    std::lock_guard lock(queue_mutex_);
    line += '\n';
    if (droppable) {
      for (auto it = queue_.begin();
           it != queue_.end() && queued_bytes_ + line.size() > kFrameRoom;) {
        if (!it->droppable) {
          ++it;
          continue;
        }
        queued_bytes_ -= it->bytes.size();
        it = queue_.erase(it);
      }
      // Other lines alone fill the room: this frame goes too.
      if (queued_bytes_ + line.size() > kFrameRoom) return;
    }
    queued_bytes_ += line.size();
    queue_.push_back({std::move(line), droppable});
  }
  queue_cv_.notify_one();
}

std::size_t PtyLink::backlog(std::uint64_t gen) {
  std::lock_guard lock(queue_mutex_);
  return gen == generation_.load() ? queued_bytes_ : 0;
}

void PtyLink::hang_up(std::uint64_t gen) {
  if (gen == 0 || gen != generation_.load()) return;
  hang_up_gen_ = gen;
  wake();
}

void PtyLink::end_session() {
  generation_ = 0;
  {
    std::lock_guard lock(queue_mutex_);
    queue_.clear();
    queued_bytes_ = 0;
  }
  if (auto s = std::move(session_)) {
    boost::asio::post(io_, [this, s] { device_.detach(*s); });
  }
}

// The port's exclusive-open flag outlives the application's close while the master stays open;
// a later open by a normal user would fail with "busy". Clear it through a short open of our own,
// and when even that is refused, replace the pty.
void PtyLink::release_exclusive() {
  std::lock_guard lock(fd_mutex_);
  const int s = ::open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (s >= 0) {
    ::ioctl(s, TIOCNXCL);
    ::close(s);
  } else if (errno == EBUSY) {
    replace_pty();
  }
  // Bytes queued for the old session must not reach the next one.
  ::tcflush(master_, TCOFLUSH);
}

void PtyLink::read_loop() {
  std::string line;
  bool overlong = false;
  std::uint64_t next_gen = 1;
  char buf[4096];
  while (!stopping_) {
    int master;
    {
      std::lock_guard lock(fd_mutex_);
      master = master_;
    }
    pollfd fds[2] = {{master, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (!session_) {
      // No application has the port open: the master polls as hung up, so look every 20 ms.
      ::poll(&fds[1], 1, 20);
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
      if (stopping_) break;
      fds[0].revents = 0;
      ::poll(fds, 1, 0);
      if (fds[0].revents & POLLHUP) continue;
      session_ = std::make_shared<UsbSession>(*this, next_gen);
      generation_ = next_gen++;
      line.clear();
      overlong = false;
      boost::asio::post(io_, [this, s = session_] { device_.attach(s); });
      continue;
    }
    ::poll(fds, 2, -1);
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (stopping_) break;
    if (hang_up_gen_.exchange(0) == generation_.load()) {
      // The device drops the link: the application's port ends as when a cable is pulled.
      end_session();
      std::lock_guard lock(fd_mutex_);
      replace_pty();
      continue;
    }
    if (fds[0].revents & POLLIN) {
      const auto n = ::read(master, buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) {
        const char c = buf[i];
        if (c != '\n') {
          if (line.size() < kMaxLine) {
            line += c;
          } else {
            overlong = true;
          }
          continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (overlong) {
          boost::asio::post(io_, [this, s = session_] { device_.on_overlong_line(s); });
        } else {
          boost::asio::post(io_,
                            [this, s = session_, l = std::move(line)] { device_.on_line(s, l); });
        }
        line.clear();
        overlong = false;
      }
      if (n > 0) continue;
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) {
      end_session();
      release_exclusive();
    }
  }
  end_session();
}

void PtyLink::write_loop() {
  timespec deadline{};
  std::string out;
  std::size_t sent = 0;
  const long long ns_per_byte = baud_ > 0 ? 10'000'000'000LL / baud_ : 0;
  while (true) {
    {
      std::unique_lock lock(queue_mutex_);
      if (sent == out.size()) {
        queue_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        out = std::move(queue_.front().bytes);
        queue_.pop_front();
        queued_bytes_ -= out.size();
        sent = 0;
      }
    }
    if (stopping_) return;
    const auto gen = generation_.load();
    const std::size_t n = std::min(kChunk, out.size() - sent);
    if (ns_per_byte > 0) {
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      // After a pause the line is idle: pacing starts again from now.
      if (before(deadline, now)) deadline = now;
      ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
      add_ns(deadline, ns_per_byte * static_cast<long long>(n));
    }
    std::lock_guard lock(fd_mutex_);
    if (gen == 0 || gen != generation_.load() || master_ < 0) {
      out.clear();
      sent = 0;
      continue;
    }
    pollfd p{master_, POLLOUT, 0};
    if (::poll(&p, 1, 100) <= 0 || !(p.revents & POLLOUT)) {
      // The application is not reading; keep the bytes and try again.
      continue;
    }
    const auto w = ::write(master_, out.data() + sent, n);
    if (w > 0) sent += static_cast<std::size_t>(w);
  }
}

}  // namespace velmora::sim

#pragma once
// Fake ports for fault injection: a scripted device whose reads, writes, time-out settings,
// modem lines and close can each be made to fail or to wait for the test.

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "serial/port.hpp"

namespace velmora::serial::testing {

using namespace std::chrono_literals;

inline PortError io_error(std::string text = "Input/output error") {
  return PortError(PortErrorKind::other, std::move(text));
}

// Faults that the port's operations raise.
struct Faults {
  std::optional<PortError> write = std::nullopt;
  std::optional<PortError> raise_timeout = std::nullopt;  // set_timeout to the write time-out (1 s)
  std::optional<PortError> restore_timeout =
      std::nullopt;  // set_timeout back to the read time-out (5 ms)
  std::optional<PortError> modem_lines = std::nullopt;  // the port has none (pseudo-terminals)
};

// The DTR and RTS lines of a port, as the device's reset circuit sees them.
struct ModemLines {
  bool dtr = true;
  bool rts = true;
  bool operator==(const ModemLines&) const = default;
};

inline void PrintTo(const ModemLines& l, std::ostream* os) {
  *os << "DTR " << (l.dtr ? "on" : "off") << ", RTS " << (l.rts ? "on" : "off");
}

// DTR off with RTS on: the usual ESP32 auto-reset circuit pulls the chip's reset low.
inline constexpr ModemLines kResetState{.dtr = false, .rts = true};

// The device behind one fake port. The test scripts it; the port (on the reader thread) plays it.
class FakeDevice {
 public:
  Faults faults;            // set before the port is opened
  bool hold_close = false;  // closing waits for release_close()

  // Reads, played in order; with none left a read times out after the port's time-out.
  void arrive(std::string bytes) { push(Data{std::move(bytes)}); }
  void read_fails(PortError error) { push(error); }
  void read_returns_zero() { push(Zero{}); }
  // The read waits until open_gate(), then fails with `error` (or times out without one).
  void gate(std::optional<PortError> error) { push(Gate{std::move(error)}); }
  // The read waits until the port is woken (a queued write, a stop), then returns `bytes`.
  void arrive_on_wake(std::string bytes) { push(OnWake{std::move(bytes)}); }

  void open_gate() {
    change([&] { gate_open_ = true; });
  }
  void release_close() {
    change([&] { hold_close = false; });
  }

  // Waits until a read is held by gate() or arrive_on_wake().
  bool wait_in_gate() {
    return wait([&] { return in_gate_; });
  }
  bool wait_written(std::size_t bytes) {
    return wait([&] { return written_.size() >= bytes; });
  }
  bool wait_closing() {
    return wait([&] { return closing_; });
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Every state the modem lines were in, from the open on: Linux raises both when a tty opens.
  std::vector<ModemLines> line_states() const {
    std::lock_guard lock(mutex_);
    return line_states_;
  }
  std::string written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // Port side.
  std::size_t read(std::span<std::byte> buf) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout_, [&] { return !steps_.empty() || woken_; })) {
      throw PortError(PortErrorKind::timed_out, "Operation timed out");
    }
    if (steps_.empty()) {
      woken_ = false;
      throw PortError(PortErrorKind::interrupted, "Interrupted system call");
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (auto* d = std::get_if<Data>(&step)) return copy(d->bytes, buf);
    if (auto* e = std::get_if<PortError>(&step)) throw *e;
    if (std::holds_alternative<Zero>(step)) return 0;
    if (auto* w = std::get_if<OnWake>(&step)) {
      in_gate_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return woken_; });
      in_gate_ = woken_ = false;
      return copy(w->bytes, buf);
    }
    auto& g = std::get<Gate>(step);
    in_gate_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return gate_open_; });
    in_gate_ = gate_open_ = false;
    if (g.error) throw *g.error;
    throw PortError(PortErrorKind::timed_out, "Operation timed out");
  }

  // Nothing is taken from the script: waits for a wake-up or the time-out.
  void wait_unread() {
    std::unique_lock lock(mutex_);
    calls_.push_back("wait");
    cv_.wait_for(lock, timeout_, [&] { return woken_; });
    woken_ = false;
  }

  void write_all(std::span<const std::byte> data) {
    std::lock_guard lock(mutex_);
    std::string bytes(reinterpret_cast<const char*>(data.data()), data.size());
    calls_.push_back("write " + bytes);
    if (faults.write) throw *faults.write;
    written_ += bytes;
    cv_.notify_all();
  }

  void set_timeout(std::chrono::milliseconds t) {
    std::lock_guard lock(mutex_);
    calls_.push_back("timeout " + std::to_string(t.count()));
    if (t == 1000ms && faults.raise_timeout) throw *faults.raise_timeout;
    if (t == 5ms && faults.restore_timeout) throw *faults.restore_timeout;
    timeout_ = t;
  }

  // One request to the device: the lines change together, or not at all when it fails.
  void set_lines(ModemLines lines) {
    std::lock_guard lock(mutex_);
    if (faults.modem_lines) throw *faults.modem_lines;
    if (lines != line_states_.back()) line_states_.push_back(lines);
  }

  void wake() {
    change([&] { woken_ = true; });
  }

  void opened(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    timeout_ = timeout;
  }

  void close() {
    std::unique_lock lock(mutex_);
    closing_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !hold_close; });
    calls_.push_back("close");
    closed_ = true;
    cv_.notify_all();
  }

 private:
  struct Data {
    std::string bytes;
  };
  struct Zero {};
  struct Gate {
    std::optional<PortError> error;
  };
  struct OnWake {
    std::string bytes;
  };
  using Step = std::variant<Data, PortError, Zero, Gate, OnWake>;

  static std::size_t copy(const std::string& bytes, std::span<std::byte> buf) {
    const std::size_t n = std::min(bytes.size(), buf.size());
    std::memcpy(buf.data(), bytes.data(), n);
    return n;
  }

  void push(Step step) {
    change([&] { steps_.push_back(std::move(step)); });
  }

  template <class F>
  void change(F f) {
    std::lock_guard lock(mutex_);
    f();
    cv_.notify_all();
  }

  template <class P>
  bool wait(P done) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, done);
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Step> steps_;
  std::vector<std::string> calls_;
  std::vector<ModemLines> line_states_{ModemLines{}};
  std::string written_;
  std::chrono::milliseconds timeout_{5};
  bool woken_ = false, gate_open_ = false, in_gate_ = false, closing_ = false, closed_ = false;
};

class FakeWakeup : public Wakeup {
 public:
  explicit FakeWakeup(std::shared_ptr<FakeDevice> device) : device_(std::move(device)) {}
  void wake() noexcept override { device_->wake(); }

 private:
  std::shared_ptr<FakeDevice> device_;
};

class FakePort : public Port {
 public:
  FakePort(std::shared_ptr<FakeDevice> device, std::chrono::milliseconds timeout)
      : device_(std::move(device)) {
    device_->opened(timeout);
  }
  ~FakePort() override { device_->close(); }
  std::size_t read(std::span<std::byte> buf) override { return device_->read(buf); }
  void wait_unread() override { device_->wait_unread(); }
  void write_all(std::span<const std::byte> data) override { device_->write_all(data); }
  void set_timeout(std::chrono::milliseconds t) override { device_->set_timeout(t); }
  void clear_dtr_rts() override { device_->set_lines({.dtr = false, .rts = false}); }
  std::shared_ptr<Wakeup> wakeup() override { return std::make_shared<FakeWakeup>(device_); }

 private:
  std::shared_ptr<FakeDevice> device_;
};

// Opens the devices it was given, in order; an open with nothing given fails with ENOENT's text.
class FakeOpener : public PortOpener {
 public:
  struct Open {
    std::string name;
    std::uint32_t baud;
    std::chrono::milliseconds timeout;
    bool another_port_open;  // a port opened before was not closed yet
  };

  std::shared_ptr<FakeDevice> will_open() {
    auto device = std::make_shared<FakeDevice>();
    std::lock_guard lock(mutex_);
    outcomes_.push_back(device);
    return device;
  }
  void will_fail(PortError error) {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(error));
  }
  std::vector<Open> opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
  }

  std::unique_ptr<Port> open(const std::string& name, std::uint32_t baud,
                             std::chrono::milliseconds timeout) override {
    std::lock_guard lock(mutex_);
    bool another_open = false;
    for (const auto& d : opened_) another_open |= !d->closed();
    opens_.push_back({name, baud, timeout, another_open});
    if (outcomes_.empty()) throw PortError(PortErrorKind::other, "No such file or directory");
    auto outcome = std::move(outcomes_.front());
    outcomes_.pop_front();
    if (auto* e = std::get_if<PortError>(&outcome)) throw *e;
    auto device = std::get<std::shared_ptr<FakeDevice>>(outcome);
    opened_.push_back(device);
    return std::make_unique<FakePort>(device, timeout);
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::variant<std::shared_ptr<FakeDevice>, PortError>> outcomes_;
  std::vector<std::shared_ptr<FakeDevice>> opened_;
  std::vector<Open> opens_;
};

}  // namespace velmora::serial::testing

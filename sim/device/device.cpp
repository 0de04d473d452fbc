/*
 * Plays the device end of a line protocol for the sessions attached to it. An input line is
 * parsed, passed to the fault plan, applied to the panel state or the firmware receiver, and
 * answered on its own session; publish() then sends the greeted sessions whatever changed in the
 * status. Timers feed the same state with load, spectrum, knob and learning updates. While
 * rebooting_ is set, input is ignored and broadcasts are muted, until finish_reboot() rebuilds the
 * state. Nothing here locks, so calls must not overlap with handlers run by the io_context.
 */
#include "device/device.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <iostream>

#include "device/protocol.hpp"
#include "device/spectrum.hpp"

namespace velmora::sim {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Runs `fn` after `ms` unless the session has gone by then.
template <typename Fn>
void after(asio::io_context& io, unsigned ms, const std::shared_ptr<Session>& s, Fn fn) {
  // The handler holds the timer's shared pointer, which keeps the timer alive until it fires;
  // without it the timer would be destroyed on return and the wait cancelled. The session is held
  // weakly, so a pending delay does not prolong its life.
  auto timer = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(ms));
  timer->async_wait([timer, weak = std::weak_ptr<Session>(s), fn = std::move(fn)](auto ec) {
    if (ec) return;
    if (auto live = weak.lock()) fn(live);
  });
}

}  // namespace

Device::Device(asio::io_context& io, const Options& options)
    : io_(io),
      options_(options),
      faults_(options),
      state_(initial_state()),
      ota_(options.ota_chunk),
      fw_(options.fw),
      started_(Clock::now()),
      status_timer_(io),
      spectrum_timer_(io),
      pot_timer_(io),
      learn_timer_(io),
      reboot_timer_(io),
      ota_idle_timer_(io) {
  // The baseline for status_patch(): the first publish() sends only what differs from this.
  last_status_ = status_json(state_);
}

// Counts from started_, which finish_reboot() resets, so uptime begins again at zero after a
// restart.
double Device::seconds() const {
  return std::chrono::duration<double>(Clock::now() - started_).count();
}

void Device::start() {
  tick_status();
  tick_spectrum();
  tick_pots();
}

void Device::stop() {
  stopped_ = true;
  for (auto* t : {&status_timer_, &spectrum_timer_, &pot_timer_, &learn_timer_, &reboot_timer_,
                  &ota_idle_timer_}) {
    t->cancel();
  }
  // Walks a copy, so that a close() leading back into detach() cannot erase from the list being
  // iterated.
  const auto sessions = sessions_;
  for (const auto& s : sessions) s->close();
  sessions_.clear();
}

void Device::attach(const std::shared_ptr<Session>& session) {
  if (stopped_) {
    session->close();
    return;
  }
  // A WiFi session is greeted as soon as it attaches. A USB session only joins the list and gets
  // no broadcasts until its hello line reaches on_line().
  if (session->kind() == LinkKind::kWifi) {
    // A restarting device, or one with its WiFi off, has no network to accept on.
    if (rebooting_ || !state_.wifi) {
      session->close();
      return;
    }
    sessions_.push_back(session);
    greet(session, false);
    arm_link_faults(session);
    return;
  }
  sessions_.push_back(session);
}

void Device::detach(const Session& session) {
  std::erase_if(sessions_, [&](const auto& s) { return s.get() == &session; });
  // An owner that has already expired counts as lost too. When some other session detaches, the
  // transfer goes on.
  const auto owner = ota_owner_.lock();
  if ((!owner || owner.get() == &session) && ota_.receiving()) {
    // The sender is gone; nobody will finish this image.
    ota_.abort();
    log("ota aborted: link lost");
    publish();
  }
}

// publish() comes first so that last_status_ is current: the whole status sent below is then the
// base for later patches. greeted_ is set last, which keeps broadcasts away from a new session
// until it has that base.
void Device::greet(const std::shared_ptr<Session>& s, bool with_hello) {
  publish();
  if (with_hello) s->send("#HELLO Velmora " + fw_ + " (virtual device)");
  s->send("#I " + info_json(fw_, options_.ota).dump());
  // The fault sends the first half of the status text, which is not valid JSON, and the whole
  // status still follows.
  if (faults_.take_bad_json()) {
    auto text = last_status_.dump();
    s->send("#S " + text.substr(0, text.size() / 2));
  }
  s->send("#S " + last_status_.dump());
  s->send("#R " + to_hex(profile_frame(state_)));
  s->greeted_ = true;
}

// Runs once per link however many hellos arrive; begin_reboot() clears the flag, so a USB link
// arms its faults again with the first hello after a restart.
void Device::arm_link_faults(const std::shared_ptr<Session>& s) {
  if (s->link_faults_) return;
  s->link_faults_ = true;
  if (faults_.take_close()) {
    after(io_, *options_.close_after_ms, s, [](const std::shared_ptr<Session>& live) {
      std::cerr << "velmora-sim: fault: closing a link\n";
      live->close();
    });
  }
  if (options_.flood_seconds > 0) start_flood(s);
  if (options_.device_error_ms) {
    after(io_, *options_.device_error_ms, s, [this](const std::shared_ptr<Session>& live) {
      if (!rebooting_) live->send(answer_line(0, false, options_.device_error_text));
    });
  }
}

// The flood keeps the link's queue topped up to a small backlog rather than filling it: the
// device sends as fast as the link carries, as firmware blocked in its socket or UART writes
// would, and an answer or a status patch waits behind that backlog only. Each line is numbered, so
// a client can tell which one was last.
class Device::Flood : public std::enable_shared_from_this<Flood> {
 public:
  Flood(Device& device, const std::shared_ptr<Session>& s, unsigned seconds, std::size_t bytes)
      : device_(device),
        session_(s),
        timer_(device.io_),
        start_(Clock::now()),
        end_(start_ + std::chrono::seconds(seconds)),
        bytes_(bytes),
        // A WebSocket takes a whole line per write; a UART drains slowly: keep its backlog short.
        room_(s->kind() == LinkKind::kUsb ? 16 * 1024 : 256 * 1024),
        link_(s->kind() == LinkKind::kUsb ? "USB" : "WiFi") {
    std::cerr << "velmora-sim: fault: flooding a " << link_ << " link with " << bytes_
              << "-byte log lines for " << seconds << " s\n";
  }

  // The pending timer handler holds the only lasting reference to this object, so returning
  // without a new wait frees it. Device::stop() does not cancel this timer; the next turn sees
  // stopped_ and ends.
  void tick() {
    const auto live = session_.lock();
    const auto now = Clock::now();
    if (!live || device_.stopped_ || now >= end_) {
      std::cerr << "velmora-sim: fault: flood over " << link_ << " ended after "
                << std::chrono::duration<double>(now - start_).count() << " s: " << lines_
                << " lines, " << sent_ << " bytes, the last \"flood " << lines_ << "\""
                << (live ? "" : " (the link ended)") << "\n";
      return;
    }
    // At most one backlog's worth per turn: a link that has just ended takes lines without
    // queueing them.
    std::size_t added = 0;
    // During a restart no lines are added but the timer keeps turning, so the flood resumes
    // afterwards if its time is not up.
    while (!device_.rebooting_ && added < room_ && live->backlog() < room_) {
      auto line = "#L flood " + std::to_string(lines_ + 1) + " ";
      static constexpr std::string_view kText = "the quick brown fox jumps over the lazy dog ";
      // Pads the line to exactly bytes_: with 100, the 11 characters of "#L flood 1 " take two
      // whole 44-character texts and one more character. A size shorter than the prefix leaves the
      // prefix alone.
      while (line.size() < bytes_) {
        line += kText.substr(0, std::min(kText.size(), bytes_ - line.size()));
      }
      ++lines_;
      added += line.size();
      sent_ += line.size();
      live->send(std::move(line));
    }
    timer_.expires_after(std::chrono::milliseconds(1));
    timer_.async_wait([self = shared_from_this()](auto ec) {
      if (!ec) self->tick();
    });
  }

 private:
  Device& device_;
  std::weak_ptr<Session> session_;
  asio::steady_timer timer_;
  Clock::time_point start_, end_;
  std::size_t bytes_, room_;
  const char* link_;
  std::uint64_t lines_ = 0, sent_ = 0;
};

void Device::start_flood(const std::shared_ptr<Session>& s) {
  std::make_shared<Flood>(*this, s, options_.flood_seconds, options_.flood_bytes)->tick();
}

// The answer carries id 0, as for a malformed request, because no request id was read from the
// line.
void Device::on_overlong_line(const std::shared_ptr<Session>& s) {
  if (!rebooting_) s->send(answer_line(0, false, "line too long"));
}

void Device::on_line(const std::shared_ptr<Session>& s, std::string_view text) {
  if (rebooting_ || stopped_) return;
  const auto line = parse_line(text);
  switch (line.kind) {
    case LineKind::kIgnored:
      return;
    case LineKind::kHello:
      greet(s, true);
      arm_link_faults(s);
      return;
    case LineKind::kMalformed:
      s->send(answer_line(0, false, "malformed request"));
      return;
    case LineKind::kRequest:
      handle_request(s, line.keyword, line.id, line.args);
      return;
  }
}

void Device::handle_request(const std::shared_ptr<Session>& s, const std::string& keyword,
                            std::uint32_t id, const std::string& args) {
  // Asked once per request, before it is carried out. The action affects only the answer: a
  // request whose answer is dropped or delayed still takes effect at once.
  const auto action = faults_.on_request(keyword, args);
  if (keyword == "OTA") {
    bool reboot = false;
    auto r = handle_ota(s, args, reboot);
    reply(s, id, r.ok, std::move(r.text), action);
    publish();
    // Comes last because it closes WiFi links and mutes broadcasts; the answer and the status
    // patch have to go out before that.
    if (reboot) begin_reboot();
    return;
  }
  // apply_panel_request() changes state_ in place, so the old values are kept to detect a change
  // afterwards.
  const bool wifi_before = state_.wifi;
  const bool prof_before = state_.prof;
  auto outcome = apply_panel_request(state_, keyword, args);
  if (!outcome) {
    reply(s, id, false, "unknown", action);
    return;
  }
  reply(s, id, outcome->ok, outcome->text, action);
  if (!outcome->log.empty()) log(outcome->log);
  if (outcome->start_learn) {
    // Setting a new expiry cancels a wait still pending, so a second start restarts the learning
    // time; the cancelled handler sees an error and returns.
    learn_timer_.expires_after(std::chrono::milliseconds(options_.learn_ms));
    learn_timer_.async_wait([this](auto ec) {
      if (ec || rebooting_) return;
      finish_learn(state_, options_.learn_error);
      if (options_.learn_error) {
        log("learn failed");
      } else {
        log("noise profile learned");
        send_profile();
      }
      publish();
    });
  }
  if (prof_before != state_.prof) send_profile();
  publish();
  // Acts only on the change from on to off, and after the reply, so a client that turns WiFi off
  // over WiFi is answered before its link closes, unless a fault holds the answer back.
  if (wifi_before && !state_.wifi) {
    const auto sessions = sessions_;
    for (const auto& other : sessions) {
      if (other->kind() == LinkKind::kWifi) other->close();
    }
  }
}

// The three transfer steps are taken over USB only, while ABORT, LATER and REBOOT work on either
// kind of link. A restart is only flagged through reboot, so that the caller can answer first.
OtaReceiver::Reply Device::handle_ota(const std::shared_ptr<Session>& s, std::string_view args,
                                      bool& reboot) {
  const auto [step, rest] = split_word(args);
  const bool transfer = step == "BEGIN" || step == "DATA" || step == "END";
  if (transfer && s->kind() != LinkKind::kUsb) return {false, "usb"};
  if (step == "BEGIN") {
    if (state_.learn == "run") return {false, "busy learn"};
    auto r = ota_.begin(rest);
    if (r.ok) {
      ota_owner_ = s;
      arm_ota_idle();
      log("ota: receiving " + std::string(split_word(rest).first) + " bytes");
    }
    return r;
  }
  if (step == "DATA") {
    const auto fault = faults_.on_data();
    // A DATA line during a transfer restarts the idle wait even if it is then refused, since it
    // shows that the sender is still there.
    if (ota_.receiving()) arm_ota_idle();
    // The injected error returns before the receiver sees the chunk, so the transfer's position
    // does not move and the same chunk can be sent again.
    if (fault.crc && ota_.receiving()) return {false, "crc"};
    if (fault.resync) return ota_.resync(*fault.resync);
    return ota_.data(rest);
  }
  if (step == "END") {
    ota_idle_timer_.cancel();
    auto r = ota_.end();
    log(r.ok ? "ota: image verified, version " + r.text : "ota: failed: " + r.text);
    return r;
  }
  if (step == "ABORT") {
    ota_idle_timer_.cancel();
    // Logged before abort(), while receiving() still tells whether a transfer was running.
    if (ota_.receiving()) log("ota: aborted");
    return ota_.abort();
  }
  if (step == "LATER") return ota_.later();
  if (step == "REBOOT") {
    reboot = true;
    return {};
  }
  return {false, "arg"};
}

void Device::arm_ota_idle() {
  ota_idle_timer_.expires_after(std::chrono::milliseconds(options_.ota_idle_ms));
  ota_idle_timer_.async_wait([this](auto ec) {
    // The second test is needed because detach() can end a transfer without cancelling this timer.
    if (ec || !ota_.receiving()) return;
    ota_.expire();
    log("ota: no data, update cancelled");
    publish();
  });
}

void Device::reply(const std::shared_ptr<Session>& s, std::uint32_t id, bool ok, std::string text,
                   FaultPlan::AnswerAction action) {
  auto line = answer_line(id, ok, text);
  // Dropping wins over delaying. A delayed answer can be overtaken by later ones, and is lost if
  // the session has gone or the device is restarting when it falls due.
  if (action.drop) {
    std::cerr << "velmora-sim: fault: dropped " << line << "\n";
    return;
  }
  if (action.delay_ms) {
    after(io_, *action.delay_ms, s, [this, line](const std::shared_ptr<Session>& live) {
      if (!rebooting_) live->send(line);
    });
    return;
  }
  s->send(std::move(line));
}

// The baseline moves forward even when no session is greeted or broadcasts are muted, so a patch
// makes sense only to a client that has received everything since its greeting.
void Device::publish() {
  state_.ota = ota_.status();
  auto status = status_json(state_);
  auto patch = status_patch(last_status_, status);
  last_status_ = std::move(status);
  if (!patch.empty()) broadcast("#E " + patch.dump());
}

void Device::broadcast(const std::string& line, bool droppable) {
  if (rebooting_) return;
  for (const auto& s : sessions_) {
    if (s->greeted_) s->send(line, droppable);
  }
}

void Device::log(const std::string& text) { broadcast("#L " + text); }

void Device::send_profile() { broadcast("#R " + to_hex(profile_frame(state_))); }

void Device::begin_reboot() {
  // Has to precede rebooting_, which would make broadcast() discard it.
  log("restarting");
  rebooting_ = true;
  learn_timer_.cancel();
  ota_idle_timer_.cancel();
  // WiFi connections drop with the restart; the USB link stays but the device is silent.
  const auto sessions = sessions_;
  for (const auto& s : sessions) {
    // A USB client must say hello again after the restart before it receives broadcasts.
    s->greeted_ = false;
    s->link_faults_ = false;
    if (s->kind() == LinkKind::kWifi) s->close();
  }
  // rebooting_ stays set on this path, so input remains ignored and new WiFi sessions are refused
  // from then on.
  if (options_.no_return) {
    std::cerr << "velmora-sim: fault: not coming back after the restart\n";
    return;
  }
  reboot_timer_.expires_after(std::chrono::milliseconds(options_.reboot_ms));
  reboot_timer_.async_wait([this](auto ec) {
    if (!ec) finish_reboot();
  });
}

void Device::finish_reboot() {
  // The new firmware runs only when the last transfer was verified.
  if (!ota_.staged_version().empty()) fw_ = ota_.staged_version();
  // Replaced only once the staged version has been copied to fw_, because the old receiver holds
  // it.
  ota_ = OtaReceiver(options_.ota_chunk);
  // Settings and the profile live in flash; the rest starts afresh.
  auto next = initial_state();
  next.values = state_.values;
  next.prof = state_.prof;
  next.wifi = state_.wifi;
  next.ctrl = state_.ctrl;
  next.takeover = state_.takeover;
  state_ = std::move(next);
  started_ = Clock::now();
  // Set directly, without publish(): no session is greeted at this point, and the next greeting
  // sends the whole status.
  last_status_ = status_json(state_);
  rebooting_ = false;
  std::cerr << "velmora-sim: restarted with firmware " << fw_ << "\n";
}

// The timer is armed again even during a restart, so reports resume by themselves; the other two
// ticks do the same.
void Device::tick_status() {
  if (!rebooting_) {
    std::uniform_real_distribution<double> jitter(-1, 1);
    state_.up = seconds();
    state_.load = cpu_load(state_, jitter(rng_));
    publish();
  }
  status_timer_.expires_after(std::chrono::milliseconds(options_.status_ms));
  status_timer_.async_wait([this](auto ec) {
    if (!ec) tick_status();
  });
}

void Device::tick_spectrum() {
  if (!rebooting_ && state_.spec) {
    broadcast("#P " + to_hex(spectrum_frame(state_, seconds(), rng_)), true);
  }
  // The rate is held to at least 1 Hz, which also rules out division by zero: 50 Hz gives 20000
  // microseconds, and 0 gives one second.
  spectrum_timer_.expires_after(
      std::chrono::microseconds(static_cast<long>(1e6 / std::max(1.0, options_.spectrum_hz))));
  spectrum_timer_.async_wait([this](auto ec) {
    if (!ec) tick_spectrum();
  });
}

void Device::tick_pots() {
  if (!rebooting_ && state_.ctrl == "POT") {
    move_pots(state_, seconds());
    publish();
  }
  pot_timer_.expires_after(200ms);
  pot_timer_.async_wait([this](auto ec) {
    if (!ec) tick_pots();
  });
}

}  // namespace velmora::sim

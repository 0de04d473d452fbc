#pragma once
// The running virtual device: one DeviceState shared by every connection, its timers (uptime,
// spectrum, learning, potentiometers, restart) and the fault plan. Each connection is a Session
// with its own protocol state; status changes go to every session as "#E" patches.
//
// Threading: everything here runs on the one thread that runs the io_context; transports post
// their lines onto it. Sessions are owned by their transports and held here by shared_ptr while
// attached.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "device/device_state.hpp"
#include "device/faults.hpp"
#include "device/options.hpp"
#include "device/ota_receiver.hpp"

namespace velmora::sim {

enum class LinkKind { kUsb, kWifi };

// One connection as the device sees it. send and close are called on the io thread and must
// not block; a transport calls Device::detach once the connection has ended.
class Session {
 public:
  virtual ~Session() = default;
  virtual LinkKind kind() const = 0;
  // Queues one line. `droppable` lines (spectrum frames) may be skipped when the peer lags.
  virtual void send(std::string line, bool droppable = false) = 0;
  // Ends the connection from the device's side.
  virtual void close() = 0;
  // Bytes queued for the peer and not yet handed to the transport's kernel side.
  virtual std::size_t backlog() const = 0;

 private:
  friend class Device;
  bool greeted_ = false;      // records sent; patches and frames follow
  bool link_faults_ = false;  // --close-after / --device-error already armed for this link
};

class Device {
 public:
  Device(boost::asio::io_context& io, const Options& options);

  void start();
  // Closes every session and stops the timers.
  void stop();

  void attach(const std::shared_ptr<Session>& session);
  void detach(const Session& session);
  void on_line(const std::shared_ptr<Session>& session, std::string_view line);
  // A line longer than the transport keeps was thrown away.
  void on_overlong_line(const std::shared_ptr<Session>& session);

  const std::string& fw() const { return fw_; }

 private:
  using Clock = std::chrono::steady_clock;
  class Flood;

  void greet(const std::shared_ptr<Session>& s, bool with_hello);
  void arm_link_faults(const std::shared_ptr<Session>& s);
  void start_flood(const std::shared_ptr<Session>& s);
  void handle_request(const std::shared_ptr<Session>& s, const std::string& keyword,
                      std::uint32_t id, const std::string& args);
  OtaReceiver::Reply handle_ota(const std::shared_ptr<Session>& s, std::string_view args,
                                bool& reboot);
  void reply(const std::shared_ptr<Session>& s, std::uint32_t id, bool ok, std::string text,
             FaultPlan::AnswerAction action);
  void publish();
  void broadcast(const std::string& line, bool droppable = false);
  void log(const std::string& text);
  void send_profile();
  void begin_reboot();
  void finish_reboot();
  void arm_ota_idle();
  double seconds() const;

  void tick_status();
  void tick_spectrum();
  void tick_pots();

  boost::asio::io_context& io_;
  const Options& options_;
  FaultPlan faults_;
  DeviceState state_;
  OtaReceiver ota_;
  std::string fw_;
  nlohmann::json last_status_;
  std::vector<std::shared_ptr<Session>> sessions_;
  std::weak_ptr<Session> ota_owner_;
  Clock::time_point started_;
  std::mt19937 rng_{20240611};
  bool rebooting_ = false;
  bool stopped_ = false;

  boost::asio::steady_timer status_timer_, spectrum_timer_, pot_timer_, learn_timer_, reboot_timer_,
      ota_idle_timer_;
};

}  // namespace velmora::sim

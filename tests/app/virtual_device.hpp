#pragma once
// velmora-sim as the application's peer: started with a pseudo-terminal link in a fresh directory
// and its WebSocket and HTTP servers on the given address; stopped (SIGTERM) when destroyed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "webdriver.hpp"

namespace velmora::apptest {

struct VirtualDeviceOptions {
  std::string bind = "127.0.0.1";
  int ws_port = 0;                 // 0: any free port; the page itself always dials 81
  std::vector<std::string> extra;  // further velmora-sim options, e.g. {"--fw", "7g.5"}
  // Where the pty link goes; empty: in the device's own fresh directory. A path of the test's
  // own outlives the device, so that a device started again can use it as the same port.
  std::string pty_link;
};

class VirtualDevice {
 public:
  // Starts $VELMORA_SIM_BIN and waits for its "ready" line; throws naming the step that failed.
  explicit VirtualDevice(VirtualDeviceOptions options = {});
  ~VirtualDevice();
  VirtualDevice(const VirtualDevice&) = delete;
  VirtualDevice& operator=(const VirtualDevice&) = delete;

  // The symbolic link to the device's pseudo-terminal, which the application opens as a port.
  const std::string& pty_link() const { return pty_link_; }
  std::uint16_t ws_port() const { return ws_port_; }
  std::uint16_t http_port() const { return http_port_; }
  const std::string& address() const { return bind_; }
  // The simulator's process, e.g. to stop it dead with SIGSTOP.
  pid_t pid() const { return process_->pid(); }
  // Everything the simulator printed so far.
  std::string output() const;

 private:
  std::filesystem::path dir_;
  std::string bind_;
  std::string pty_link_;
  std::uint16_t ws_port_ = 0;
  std::uint16_t http_port_ = 0;
  std::unique_ptr<Process> process_;
};

}  // namespace velmora::apptest

/*
 * Runs the simulator as a child process whose output goes to a file, and learns from that text
 * when it is ready and which ports it took. Construction blocks until the ready line appears, so a
 * finished object has its ports set. Destruction ends the process before removing the directory it
 * writes into.
 */
#include "virtual_device.hpp"

#include <stdlib.h>

#include <regex>
#include <stdexcept>
#include <thread>

#include "app_environment.hpp"

namespace velmora::apptest {

using namespace std::chrono_literals;

namespace {
std::uint16_t port_after(const std::string& text, const std::string& scheme) {
  const std::regex pattern(scheme + "://[^:]+:([0-9]+)/");
  std::smatch m;
  if (!std::regex_search(text, m, pattern)) {
    throw std::runtime_error("velmora-sim did not print its " + scheme + " port");
  }
  return static_cast<std::uint16_t>(std::stoi(m[1]));
}
}  // namespace

VirtualDevice::VirtualDevice(VirtualDeviceOptions options) : bind_(options.bind) {
  // A writable array, because mkdtemp replaces the X's in place.
  char dir[] = "/tmp/velmora-sim-XXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp for the virtual device failed");
  dir_ = dir;
  pty_link_ = options.pty_link.empty() ? (dir_ / "ttyVELMORA").string() : options.pty_link;
  std::vector<std::string> argv = {env("VELMORA_SIM_BIN"),
                                   "--pty",
                                   pty_link_,
                                   "--bind",
                                   bind_,
                                   "--ws-port",
                                   std::to_string(options.ws_port),
                                   "--http-port",
                                   "0",
                                   "--page",
                                   env("VELMORA_PAGE")};
  argv.insert(argv.end(), options.extra.begin(), options.extra.end());
  process_ = std::make_unique<Process>(argv, (dir_ / "out.txt").string());

  const auto end = std::chrono::steady_clock::now() + 20s;
  std::string out;
  while ((out = output()).find("velmora-sim: ready") == std::string::npos) {
    // An early exit is reported at once, with the output so far, instead of after the full 20 s.
    if (process_->wait(0ms) != -1) throw std::runtime_error("velmora-sim ended at start: " + out);
    if (std::chrono::steady_clock::now() > end) {
      throw std::runtime_error("velmora-sim not ready within 20 s: " + out);
    }
    std::this_thread::sleep_for(20ms);
  }
  // Both addresses must be printed before the ready line, since the output is not read again.
  ws_port_ = port_after(out, "ws");
  http_port_ = port_after(out, "http");
}

VirtualDevice::~VirtualDevice() {
  process_.reset();
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string VirtualDevice::output() const { return read_file((dir_ / "out.txt").string()); }

}  // namespace velmora::apptest

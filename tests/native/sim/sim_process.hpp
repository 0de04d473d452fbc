#pragma once
// Runs the built velmora-sim as a child process for one test: free ports chosen by the
// simulator itself (port 0), its pty link in a fresh temporary directory, stdout read until it
// reports ready. The destructor stops it with SIGTERM.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace velmora::sim::testing {

// How to start one: `extra` options are appended to --pty, --ws-port 0 and --http-port 0.
struct SimLaunch {
  std::vector<std::string> extra;
  // Where the pty link goes; empty: "ttyVELMORA" in a fresh temporary directory.
  std::string link;
  // The child's RLIMIT_NOFILE when non-zero, to run it short of file descriptors.
  unsigned max_files = 0;
};

class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> extra = {})
      : SimProcess(SimLaunch{std::move(extra), {}, 0}) {}
  explicit SimProcess(const SimLaunch& launch);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  pid_t pid() const { return pid_; }
  int ws_port() const { return ws_port_; }
  int http_port() const { return http_port_; }
  const std::string& pty_link() const { return link_; }
  const std::string& dir() const { return dir_; }

  // Sends SIGTERM and waits (generous deadline) for the exit; the exit status as waitpid gives it,
  // or -1 when it had to be killed.
  int terminate();

 private:
  pid_t pid_ = -1;
  int ws_port_ = 0, http_port_ = 0;
  std::string dir_, link_;
};

// Runs velmora-sim with `args`, waits for it to end, and returns its exit code, stdout and stderr.
struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};
RunResult run_sim(const std::vector<std::string>& args);

}  // namespace velmora::sim::testing

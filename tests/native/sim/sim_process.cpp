/*
 * Starts the simulator as a child process and follows it through pipes. The SimProcess constructor
 * makes a temporary directory, spawns the child and reads its stdout up to the ready line, picking
 * up the ports on the way. terminate() stops and reaps the child, and the destructor calls it
 * before deleting the directory. run_sim uses the same spawn and read_lines, but reads both
 * outputs to their end and then collects the exit code. A pid_ of -1 means there is no child left
 * to stop.
 */
#include "sim_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

namespace velmora::sim::testing {
namespace {

using namespace std::chrono_literals;

// Starts the simulator with its stdout on a pipe (`out_fd`) and, when `err_fd` is given, its
// stderr on another.
pid_t spawn(const std::vector<std::string>& args, int& out_fd, int* err_fd = nullptr,
            unsigned max_files = 0) {
  int fds[2];
  int errs[2] = {-1, -1};
  // O_CLOEXEC closes the original pipe ends at exec; the copies made by dup2 lack the flag and
  // stay open as stdout and stderr.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe for the simulator's output");
  if (err_fd && ::pipe2(errs, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe for the simulator's errors");
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    if (err_fd) ::dup2(errs[1], STDERR_FILENO);
    if (max_files > 0) {
      // Soft and hard limit are equal, so an unprivileged child cannot raise its limit again.
      const rlimit limit{max_files, max_files};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    std::vector<char*> argv;
    std::string path = VELMORA_SIM_PATH;
    argv.push_back(path.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // With the parent's write end closed, a read returns 0 once the child is gone, which ends
  // read_lines.
  out_fd = fds[0];
  if (err_fd) {
    ::close(errs[1]);
    *err_fd = errs[0];
  }
  return pid;
}

// Reads lines from `fd` until `done` says stop or the deadline passes.
template <typename Done>
void read_lines(int fd, Done done, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::string buf;
  char chunk[512];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // The short poll lets the deadline be checked even when the child stays silent.
    if (::poll(&p, 1, 100) <= 0) continue;
    const auto n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    buf.append(chunk, static_cast<std::size_t>(n));
    // One read may bring several lines or part of one: "a\nb\nc" hands over "a" and "b" and keeps
    // "c" for the next read.
    for (auto nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n')) {
      const auto line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      if (done(line)) return;
    }
  }
}

int port_after(const std::string& line, const std::string& prefix) {
  const auto at = line.find(prefix);
  if (at == std::string::npos) return 0;
  const auto colon = line.rfind(':');
  return std::stoi(line.substr(colon + 1));
}

}  // namespace

SimProcess::SimProcess(const SimLaunch& launch) {
  char tmpl[] = "/tmp/velmora-sim-test-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  link_ = launch.link.empty() ? dir_ + "/ttyVELMORA" : launch.link;
  std::vector<std::string> args = {"--pty", link_, "--ws-port", "0", "--http-port", "0"};
  args.insert(args.end(), launch.extra.begin(), launch.extra.end());
  int out = -1;
  pid_ = spawn(args, out, nullptr, launch.max_files);
  bool ready = false;
  read_lines(
      out,
      [&](const std::string& line) {
        if (const int p = port_after(line, "WebSocket ws://")) ws_port_ = p;
        if (const int p = port_after(line, "page http://")) http_port_ = p;
        ready = line == "velmora-sim: ready";
        return ready;
      },
      20s);
  ::close(out);
  if (!ready) {
    // The destructor does not run for a constructor that throws, so the child must be stopped
    // here.
    terminate();
    throw std::runtime_error("velmora-sim did not report ready");
  }
}

SimProcess::~SimProcess() {
  terminate();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

int SimProcess::terminate() {
  // kill with -1 would signal every process the user may reach, so a repeated call must end here.
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

RunResult run_sim(const std::vector<std::string>& args) {
  int out = -1;
  int err = -1;
  const pid_t pid = spawn(args, out, &err);
  RunResult r;
  // The simulator's texts are short: stdout to its end, then stderr, fill no pipe.
  for (auto [fd, text] : {std::pair{out, &r.out}, std::pair{err, &r.err}}) {
    read_lines(
        fd,
        [text](const std::string& line) {
          *text += line + "\n";
          return false;
        },
        20s);
    ::close(fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and is reported as -1.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace velmora::sim::testing

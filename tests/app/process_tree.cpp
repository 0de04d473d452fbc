/*
 * Takes a snapshot of pid to parent pid from /proc and answers both questions by climbing it from
 * each process towards the root. Processes may end while they are being read, so one that has
 * vanished is skipped or adds nothing.
 */
#include "process_tree.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app_environment.hpp"

namespace velmora::apptest {

namespace {

std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // the process has ended meanwhile
    // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  return parent;
}

bool descends_from(pid_t pid, pid_t ancestor, const std::map<pid_t, pid_t>& parent) {
  // A process counts as its own descendant. The limit of 64 steps ends the climb even if reused
  // pids made the snapshot circular.
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    if (pid == ancestor) return true;
    const auto it = parent.find(pid);
    if (it == parent.end()) return false;
    pid = it->second;
  }
  return false;
}

}  // namespace

pid_t application_pid() {
  // The exe link holds a resolved path, so the binary's path must be resolved too before they are
  // compared.
  const auto binary = std::filesystem::canonical(env("VELMORA_AUTOMATION_BIN"));
  const auto parent = parents();
  for (const auto& [pid, ppid] : parent) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec && exe == binary && descends_from(pid, ::getpid(), parent)) return pid;
  }
  return 0;
}

long tree_pss_kib(pid_t root, std::string_view name) {
  long sum = 0;
  const auto parent = parents();
  for (const auto& [pid, ppid] : parent) {
    if (!descends_from(pid, root, parent)) continue;
    const auto dir = "/proc/" + std::to_string(pid);
    if (!name.empty()) {
      std::ifstream comm(dir + "/comm");
      std::string command;
      std::getline(comm, command);
      if (!command.starts_with(name)) continue;
    }
    // A file that cannot be opened yields no lines and adds 0. The colon in "Pss:" keeps out keys
    // such as "Pss_Anon:", and stol skips the blanks and stops before "kB".
    std::ifstream rollup(dir + "/smaps_rollup");
    // After the address range's line come "Key:  value kB" lines.
    for (std::string line; std::getline(rollup, line);)
      if (line.starts_with("Pss:")) sum += std::stol(line.substr(4));
  }
  return sum;
}

}  // namespace velmora::apptest

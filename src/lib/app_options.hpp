#pragma once
// The program's command line, read before the shell runs (`velmora --help` prints the list):
//
//   --port PATH, --port=PATH   offer PATH as a serial port: listed after the system's ports and
//                              allowed to open (pseudo-terminals, ports the system does not
//                              list); repeatable
//   --gpu MODE, --gpu=MODE     how the web engine draws: "on" (GPU compositing), "off" (the
//                              engine's non-composited path, cheapest without a GPU) or "auto"
//                              (on only where a real GPU driver is found); the last one given
//                              counts. Without it, the environment variable VELMORA_GPU gives
//                              the mode (the command line wins over it); default "auto"
//   --verbose                  log start-up choices (the drawing path, port sources that cannot
//                              be watched) on stderr
//   --version, -h / --help     print the version or the usage and stop
//   --automation               goes on to the shell, which acts on it only in the test build
//
// Anything else (an unknown option, a stray argument, an option without its value) is an error,
// so that a mistyped command line stops before any window opens. Pure: no I/O; the caller passes
// the environment's VELMORA_GPU.

#include <string>
#include <variant>
#include <vector>

#include "shell/render_choice.hpp"

namespace velmora {

struct AppOptions {
  std::vector<std::string> ports;       // the --port paths, in order
  std::vector<std::string> shell_args;  // what the shell reads ("--automation"), in order
  shell::GpuMode gpu = shell::GpuMode::automatic;
  bool verbose = false;
  bool help = false;
  bool version = false;
  bool operator==(const AppOptions&) const = default;
};

// The options, or a one-line error text such as "--port needs a path". `gpu_env` is the value of
// VELMORA_GPU (null or empty when unset); a wrong value there is an error only when the command
// line gives no --gpu and asks for more than the help or the version.
std::variant<AppOptions, std::string> parse_app_options(const std::vector<std::string>& args,
                                                        const char* gpu_env = nullptr);

// The usage: a line of synopsis, then one line per option. `automation`: the test build, which
// also lists --automation.
std::string app_usage(bool automation = false);

}  // namespace velmora

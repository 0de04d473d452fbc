#pragma once
// The program's command line, as far as the application reads it before the shell runs:
//
//   --port PATH, --port=PATH   offer PATH as a serial port: listed after the system's ports and
//                              allowed to open (pseudo-terminals, ports the system does not
//                              list); repeatable
//
// Every other argument goes on to the shell unchanged (the automation build reads
// "--automation"). Pure: no I/O.

#include <string>
#include <variant>
#include <vector>

namespace velmora {

struct AppOptions {
  std::vector<std::string> ports;       // the --port paths, in order
  std::vector<std::string> shell_args;  // everything else, in order
  bool operator==(const AppOptions&) const = default;
};

// The options, or a one-line error text such as "--port needs a path".
std::variant<AppOptions, std::string> parse_app_options(const std::vector<std::string>& args);

}  // namespace velmora

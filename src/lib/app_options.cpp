#include "app_options.hpp"

#include <string_view>

namespace velmora {

namespace {
constexpr std::string_view kPort = "--port";
constexpr std::string_view kPortEq = "--port=";
}  // namespace

std::variant<AppOptions, std::string> parse_app_options(const std::vector<std::string>& args) {
  AppOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string path;
    if (arg == kPort) {
      // An option in the place of the path means the path was left out.
      if (i + 1 < args.size() && !args[i + 1].starts_with("-")) path = args[++i];
    } else if (arg.starts_with(kPortEq)) {
      path = arg.substr(kPortEq.size());
    } else {
      options.shell_args.push_back(arg);
      continue;
    }
    if (path.empty()) return std::string(kPort) + " needs a path";
    options.ports.push_back(std::move(path));
  }
  return options;
}

}  // namespace velmora

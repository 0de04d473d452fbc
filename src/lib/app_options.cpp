#include "app_options.hpp"

#include <optional>
#include <string_view>

namespace velmora {

namespace {
constexpr std::string_view kPort = "--port";
constexpr std::string_view kGpu = "--gpu";
constexpr std::string_view kVerbose = "--verbose";

std::string gpu_error(std::string_view source, const std::optional<std::string>& value) {
  std::string text = std::string(source) + " takes auto, on or off";
  if (value && !value->empty()) text += ", not \"" + *value + "\"";
  return text;
}

// The value of `name` at args[i] ("NAME VALUE" or "NAME=VALUE"), moving i past it; nothing when
// args[i] is another argument. An option in the place of the value means the value was left out.
std::optional<std::optional<std::string>> take_value(std::string_view name,
                                                     const std::vector<std::string>& args,
                                                     std::size_t& i) {
  const std::string& arg = args[i];
  if (arg == name) {
    if (i + 1 < args.size() && !args[i + 1].starts_with("-")) return args[++i];
    return std::optional<std::string>{};
  }
  if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=')
    return arg.substr(name.size() + 1);
  return std::nullopt;
}
}  // namespace

std::variant<AppOptions, std::string> parse_app_options(const std::vector<std::string>& args,
                                                        const char* gpu_env) {
  AppOptions options;
  bool gpu_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == kVerbose) {
      options.verbose = true;
    } else if (auto port = take_value(kPort, args, i)) {
      if (!*port || (*port)->empty()) return std::string(kPort) + " needs a path";
      options.ports.push_back(std::move(**port));
    } else if (auto gpu = take_value(kGpu, args, i)) {
      const auto mode = *gpu ? shell::parse_gpu_mode(**gpu) : std::nullopt;
      if (!mode) return gpu_error(kGpu, *gpu);
      options.gpu = *mode;
      gpu_given = true;
    } else {
      options.shell_args.push_back(args[i]);
    }
  }
  if (!gpu_given && gpu_env && *gpu_env) {
    const auto mode = shell::parse_gpu_mode(gpu_env);
    if (!mode) return gpu_error("VELMORA_GPU", gpu_env);
    options.gpu = *mode;
  }
  return options;
}

}  // namespace velmora

/*
 * Turns the argument list into an AppOptions or a one-line error text, and builds the usage text.
 * The parser goes once from left to right and stops at the first argument it cannot accept.
 * Options with a value share one helper, which may move the loop's index past that value. The
 * environment's value is looked at only after the pass, once it is known whether the command line
 * gave a mode.
 */
#include "app_options.hpp"

#include <optional>
#include <string_view>

namespace velmora {

namespace {
constexpr std::string_view kPort = "--port";
constexpr std::string_view kGpu = "--gpu";
constexpr std::string_view kVerbose = "--verbose";
constexpr std::string_view kHelp = "--help";
constexpr std::string_view kShortHelp = "-h";
constexpr std::string_view kVersion = "--version";
constexpr std::string_view kAutomation = "--automation";

// "--gpu fast" gives: --gpu takes auto, on or off, not "fast". A missing or empty value leaves out
// the part after "off".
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
    // A path that itself starts with "-" therefore has to be written as "--port=-x".
    if (i + 1 < args.size() && !args[i + 1].starts_with("-")) return args[++i];
    // The outer optional is set and the inner one is empty: the name matched but its value is
    // missing. The nullopt at the end means that the name did not match, so the caller tries its
    // next branch.
    return std::optional<std::string>{};
  }
  // Requiring "=" right after the name keeps "--portable" from being read as --port. "--port="
  // yields an empty string, not a missing value.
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
    const std::string& arg = args[i];
    if (arg == kVerbose) {
      options.verbose = true;
    } else if (arg == kHelp || arg == kShortHelp) {
      options.help = true;
    } else if (arg == kVersion) {
      options.version = true;
    } else if (arg == kAutomation) {
      options.shell_args.push_back(arg);
    } else if (auto port = take_value(kPort, args, i)) {
      // Two cases end here: no value at all, and the empty one of "--port=".
      if (!*port || (*port)->empty()) return std::string(kPort) + " needs a path";
      options.ports.push_back(std::move(**port));
    } else if (auto gpu = take_value(kGpu, args, i)) {
      const auto mode = *gpu ? shell::parse_gpu_mode(**gpu) : std::nullopt;
      // A wrong mode stops the parse even if a later --gpu would have replaced it.
      if (!mode) return gpu_error(kGpu, *gpu);
      options.gpu = *mode;
      gpu_given = true;
    } else if (arg.starts_with("-")) {
      return "unknown option " + arg;
    } else {
      return "unexpected argument \"" + arg + "\"";
    }
  }
  // With help or version asked for, the variable is not checked, so a wrong value there cannot
  // keep the usage from being printed.
  if (!gpu_given && !options.help && !options.version && gpu_env && *gpu_env) {
    const auto mode = shell::parse_gpu_mode(gpu_env);
    if (!mode) return gpu_error("VELMORA_GPU", gpu_env);
    options.gpu = *mode;
  }
  return options;
}

std::string app_usage(bool automation) {
  std::string text =
      "Usage: velmora [options]\n"
      "The ZELVAN Velmora desktop control app: the device over USB serial or WiFi.\n"
      "\n"
      "Options:\n"
      "  --port PATH    also offer PATH as a serial port (one the system does not list); "
      "repeatable\n"
      "  --gpu MODE     how the page is drawn: auto (default), on or off; also VELMORA_GPU\n"
      "  --verbose      log start-up choices on stderr\n"
      "  --version      print the version and exit\n"
      "  -h, --help     print this help and exit\n";
  if (automation)
    text += "  --automation   let WebDriver drive the window (this test build only)\n";
  return text;
}

}  // namespace velmora

/*
 * Runs the desktop program from its command line until the shell returns. run_app() parses the
 * options, answers help and version requests itself, then registers the WebSocket, serial and
 * storage modules with a builder. The fixed configuration comes from small functions gathered by
 * app_config(), which runs on a thread of its own. run_app() then fills in what depends on this
 * run, private browsing and rendering, and hands the result to builder.run(); an exception from
 * there ends the process through stop().
 */
#include "app.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "app_options.hpp"
#include "serial/serial_module.hpp"
#include "shell/backend.hpp"
#include "storage/storage_module.hpp"
#include "version.hpp"
#include "websocket/websocket_module.hpp"

namespace velmora::embedded {
extern const unsigned char index_html[];
extern const std::size_t index_html_stored;
extern const std::size_t index_html_size;
// VELMORA_ICON(16) declares icon_16 and icon_16_stored; each size listed in main_window() needs
// its line below.
#define VELMORA_ICON(size)                  \
  extern const unsigned char icon_##size[]; \
  extern const std::size_t icon_##size##_stored;
VELMORA_ICON(16)
VELMORA_ICON(24)
VELMORA_ICON(32)
VELMORA_ICON(48)
VELMORA_ICON(64)
VELMORA_ICON(256)
#undef VELMORA_ICON
}  // namespace velmora::embedded

namespace velmora {

namespace {

// _Exit() runs no destructors or exit handlers and need not flush streams, so the message is
// flushed first.
[[noreturn]] void stop(const std::string& text) {
  std::fputs((text + "\n").c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

// Builds the configuration record on a thread with an 8 MiB stack and waits for it.
shell::Config assemble_config() {
  struct Job {
    shell::Config config;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  // The thread writes into job on this function's stack, which holds because the join comes before
  // the return. pthread_create() returns its error number instead of setting errno, hence
  // strerror(rc).
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        static_cast<Job*>(arg)->config = app_config();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  // A member of a local is not moved implicitly, so std::move is what avoids copying the record.
  return std::move(job.config);
}

}  // namespace

// run_app() also passes the identifier to storage::data_folder() when it works out where local
// storage lies.
shell::Identity app_identity() {
  return {.product_name = "Velmora",
          .version = kVersion,
          .identifier = "com.esp32velmora.app",
          .description = "ZELVAN Velmora - desktop control app (USB serial and WiFi)"};
}

// The page must be a key of page_assets(), and the label matches the window named in
// main_permissions(). private_browsing is only a starting value: run_app() overwrites it.
shell::WindowConfig main_window() {
  return {.label = "main",
          .title = "ZELVAN Velmora",
          .width = 1280,
          .height = 880,
          .min_width = 380,
          .min_height = 360,
          .background = "#141619",
          .page = "/index.html",
          .icons = {{embedded::icon_16, embedded::icon_16_stored},
                    {embedded::icon_24, embedded::icon_24_stored},
                    {embedded::icon_32, embedded::icon_32_stored},
                    {embedded::icon_48, embedded::icon_48_stored},
                    {embedded::icon_64, embedded::icon_64_stored},
                    {embedded::icon_256, embedded::icon_256_stored}},
          .zoom_keys = false,
          .private_browsing = false};
}

shell::PermissionSet main_permissions() {
  shell::PermissionSet set{.window = "main", .commands = {}, .events = true};
  set.commands = {"serial_list", "serial_open", "serial_write",   "serial_close",
                  "ws_connect",  "ws_send",     "storage_measure"};
  return set;
}

shell::AssetTable page_assets() {
  return {{"/index.html", shell::Asset{.mime = "text/html",
                                       .zdata = {embedded::index_html, embedded::index_html_stored},
                                       .size = embedded::index_html_size}}};
}

shell::Config app_config() {
  return {.identity = app_identity(),
          .window = main_window(),
          .assets = page_assets(),
          .permissions = main_permissions(),
          .rendering = {}};
}

// Returns 2 for bad options and 0 after help, version or a normal run; a run that throws exits
// with EXIT_FAILURE inside stop().
int run_app(int argc, char** argv) {
  // Skips the program name: argc 3 leaves two arguments, and argc 0 makes both ends argv, an empty
  // list.
  auto parsed = parse_app_options(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
                                  std::getenv("VELMORA_GPU"));
  const bool automation = shell::automation_compiled_in();
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::fputs(("velmora: " + *error + "\n" + app_usage(automation)).c_str(), stderr);
    return 2;
  }
  auto& options = std::get<AppOptions>(parsed);
  if (options.help || options.version) {
    std::fputs((options.help ? app_usage(automation) : version_line("velmora")).c_str(), stdout);
    return 0;
  }

  shell::Builder builder;
  builder.module(std::make_unique<websocket::WebSocketModule>(builder.emitter()));
  // Only listed ports and those named with --port; the test-only automation build also takes
  // the virtual device's pseudo-terminal.
  // With --verbose, a port source that cannot be watched (no udev in a container) is said once.
  serial::PortWatcher::Log log;
  if (options.verbose) log = [](std::string_view line) { std::cerr << line << '\n'; };
  builder.module(std::make_unique<serial::SerialModule>(
      builder.emitter(), serial::AllowedPorts(std::move(options.ports), automation), nullptr,
      std::move(log)));
  // The engine keeps local storage in "localstorage" under the application's data folder. On a
  // disk without room to open it, this run keeps nothing there, and the page hears so.
  const auto local_storage = storage::data_folder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"),
                                                  app_identity().identifier) /
                             "localstorage";
  // Asked once, so that the storage module and the window's private browsing setting below agree
  // for the whole run.
  const bool kept = storage::room_to_open(local_storage);
  builder.module(std::make_unique<storage::StorageModule>(local_storage, kept));
  auto config = assemble_config();
  config.window.private_browsing = !kept;
  config.rendering = {.gpu = options.gpu, .verbose = options.verbose};
  try {
    builder.run(std::move(config), std::move(options.shell_args));
  } catch (const std::exception& e) {
    stop(std::string("error while running the Velmora app: ") + e.what());
  }
  return 0;
}

}  // namespace velmora

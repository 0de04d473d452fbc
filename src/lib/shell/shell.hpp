#pragma once
// The platform-neutral desktop shell: one window hosting the control page, a bridge that carries
// commands from the page to native code, and events and channel messages back.
//
// Threading rule: only the backend's main thread touches the window and the web view. Commands
// run on one dispatch thread in arrival order. Every other thread reaches the page through the
// Emitter, whose messages arrive on the main thread in the order they were posted.
//
// Nothing here names a GTK or WebKit type; the backend in gtk/ does.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/assets.hpp"
#include "shell/permissions.hpp"
#include "shell/render_choice.hpp"

namespace velmora::shell {

// A command's failure; what() is the plain text the page's promise rejects with.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The shell could not build or run the application (no display, no window, no web engine).
class ShellError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;  // also names the data directory that keeps the page's local storage
  std::string description;
};

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;  // initial inner size, logical pixels
  int height = 0;
  int min_width = 0;  // minimum inner size, logical pixels
  int min_height = 0;
  std::string background;  // "#rrggbb", shown until the page paints
  std::string page;        // asset path loaded into the window, e.g. "/index.html"
  // The window's icon as PNG images of several sizes (static storage); the system picks one.
  std::vector<std::span<const std::uint8_t>> icons;
  bool zoom_keys = false;
  bool private_browsing = false;
};

// How the web engine draws, settled once before the web view is created.
struct Rendering {
  GpuMode gpu = GpuMode::automatic;
  bool verbose = false;  // say on stderr which path was chosen and why
};

struct Config {
  Identity identity;
  WindowConfig window;
  AssetTable assets;
  PermissionSet permissions;
  Rendering rendering;
};

// How many bytes of events and channel messages may be on their way to the page, posted and not
// yet handled by it, before producers that can wait (socket and port readers) stop reading.
inline constexpr std::size_t kDeliveryWindow = 1024 * 1024;

// Posts to the page from any thread. Messages reach the page in the order they were posted,
// across threads as the posting calls were ordered. Never blocks; never throws after start.
class Emitter {
 public:
  virtual ~Emitter() = default;
  // Delivered to every listener of `event` in the page.
  virtual void emit(std::string_view event, nlohmann::ordered_json payload) = 0;
  // Delivered to the page's handler of the channel `id` (made by the bridge's channel()).
  virtual void send(std::uint64_t channel, nlohmann::ordered_json message) = 0;
  // Flow control for a producer that can wait (a socket reader), from any thread: true while
  // fewer than `limit` bytes (kDeliveryWindow) of events and channel messages are on their way to
  // the page. Otherwise false, and `room` is called once from the main thread when the page has
  // handled enough of them; it should only hand work to the producer's own thread. An emitter
  // without a queue always has room.
  virtual bool has_room(std::size_t /*limit*/, std::function<void()> /*room*/) { return true; }
};

// Completes one invocation exactly once, from any thread. Dropping it unanswered rejects the
// call, so a page promise never hangs.
class Responder {
 public:
  using Complete = std::function<void(bool ok, nlohmann::ordered_json value)>;
  explicit Responder(Complete complete) : complete_(std::move(complete)) {}
  Responder(Responder&& other) noexcept : complete_(std::exchange(other.complete_, nullptr)) {}
  Responder& operator=(Responder&&) = delete;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() {
    if (complete_) complete_(false, "the command ended without an answer");
  }

  void resolve(nlohmann::ordered_json value) { finish(true, std::move(value)); }
  void reject(std::string text) { finish(false, std::move(text)); }

 private:
  void finish(bool ok, nlohmann::ordered_json value) {
    if (!complete_) return;
    auto complete = std::exchange(complete_, nullptr);
    complete(ok, std::move(value));
  }
  Complete complete_;
};

// A part of the shell that offers commands of its own ("websocket", "serial").
class Module {
 public:
  virtual ~Module() = default;
  virtual std::string_view name() const = 0;
  virtual std::vector<std::string> commands() const = 0;
  // Runs on the dispatch thread with `args` already known to be an object. Later commands wait
  // while it runs (the window does not): work of unknown length, such as a network round trip,
  // moves `done` away and completes it later from its own thread. Throwing (CommandError for
  // the page's text) while `done` is still here rejects the call.
  virtual void invoke(std::string_view command, const nlohmann::ordered_json& args,
                      Responder& done) = 0;
};

class Core;

// Collects what the application registers before run(). Created on the main thread.
class Builder {
 public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // The page-bound emitter; valid from construction until the Builder is destroyed.
  Emitter& emitter();

  // Adds a module's commands; a module lives until the shell has stopped its dispatch thread.
  Builder& module(std::unique_ptr<Module> module);

  // Runs the shell: opens the window and the event loop on the calling (main) thread. Returns
  // when the window closes. Throws ShellError when the shell cannot start. `args` are the
  // program's arguments after its name; only an automation build reads them ("--automation").
  void run(Config config, std::vector<std::string> args = {});

 private:
  std::unique_ptr<Core> core_;
};

}  // namespace velmora::shell

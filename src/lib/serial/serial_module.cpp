/*
 * Translates the page's commands into calls on the serial service and passes events from the
 * reader and watcher threads to the shell's emitter. Each command is answered through the
 * responder before invoke returns, and failures leave it as exceptions.
 */
#include "serial/serial_module.hpp"

#include <string>
#include <utility>

#include "serial/posix_port.hpp"
#include "shell/args.hpp"

namespace velmora::serial {

// The member order matters: the opener and the watcher both use allowed_, and the watcher's thread
// may call emit before this constructor returns, so emitter_ has to be set by then.
SerialModule::SerialModule(shell::Emitter& emitter, AllowedPorts allowed,
                           std::shared_ptr<PortOpener> opener, PortWatcher::Log log)
    : emitter_(emitter),
      allowed_(std::move(allowed)),
      serial_(*this,
              std::make_shared<AllowedPortOpener>(
                  allowed_, opener ? std::move(opener) : std::make_shared<PosixPortOpener>())),
      watcher_(
          allowed_,
          [this](nlohmann::ordered_json ports) { emit("serial-ports", std::move(ports)); },
          std::move(log)) {}

SerialModule::~SerialModule() = default;

// Lets the reader hold back while the page is behind; the callback goes to the emitter along with
// the delivery window.
bool SerialModule::has_room(std::function<void()> room) {
  return emitter_.has_room(shell::kDeliveryWindow, std::move(room));
}

void SerialModule::emit(std::string_view event, nlohmann::ordered_json payload) {
  emitter_.emit(event, std::move(payload));
}

void SerialModule::invoke(std::string_view command, const nlohmann::ordered_json& args,
                          shell::Responder& done) {
  const shell::Args checked(command, args);
  if (command == "serial_list") return done.resolve(serial_list(allowed_));
  if (command == "serial_open") {
    const auto name = checked.string("name");
    const auto baud = checked.u32("baud");
    return done.resolve(serial_open(serial_, name, baud));
  }
  if (command == "serial_write") {
    serial_write(serial_, checked.string("data"));
    return done.resolve(nullptr);
  }
  if (command == "serial_close") {
    // gen may be left out, and is then passed on as an empty optional.
    serial_close(serial_, checked.optional_u64("gen"));
    return done.resolve(nullptr);
  }
  throw shell::CommandError("command `" + std::string(command) + "` not found");
}

}  // namespace velmora::serial

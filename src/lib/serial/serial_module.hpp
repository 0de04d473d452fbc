#pragma once
// The shell's "serial" module: the serial service offered to the page. Commands (arguments checked
// by name and type, failures are the service's texts):
//   serial_list {}                -> [{name, label, usb}] of the ports this program may open
//   serial_open {name, baud}      -> generation number; closes any open port first
//   serial_write {data}           -> null; fails with "port not open"
//   serial_close {gen?}           -> null; an older generation closes nothing
// Events, emitted straight through the shell's Emitter:
//   "serial-lines"   array of strings, from the reader thread
//   "serial-closed"  the failure's text, from the reader thread
//   "serial-ports"   the new list, exactly as serial_list answers, from the port watcher's thread:
//                    when the system's ports change or a port named with --port appears or goes
//                    (a named port's appearance is always told, as the list holds named ports
//                    even while they are missing)
//
// Threading: invoke() runs on the shell's dispatch thread and answers before it returns;
// serial_open and serial_close may block there while an old reader thread ends. The module owns
// the port and the port watcher: destroying it stops both threads.

#include <memory>

#include "serial/allowed_ports.hpp"
#include "serial/port.hpp"
#include "serial/port_watcher.hpp"
#include "serial/serial_service.hpp"
#include "shell/shell.hpp"

namespace velmora::serial {

class SerialModule final : public shell::Module, private EventSink {
 public:
  // `emitter` must outlive the module. Only the ports `allowed` allows are opened, through
  // `opener` (the POSIX backend by default; tests pass fakes). `log` hears, once each, of port
  // sources that cannot be watched (the application passes it on with --verbose).
  SerialModule(shell::Emitter& emitter, AllowedPorts allowed,
               std::shared_ptr<PortOpener> opener = nullptr, PortWatcher::Log log = {});
  ~SerialModule() override;

  std::string_view name() const override { return "serial"; }
  std::vector<std::string> commands() const override {
    return {"serial_list", "serial_open", "serial_write", "serial_close"};
  }
  void invoke(std::string_view command, const nlohmann::ordered_json& args,
              shell::Responder& done) override;

 private:
  void emit(std::string_view event, nlohmann::ordered_json payload) override;
  bool has_room(std::function<void()> room) override;

  shell::Emitter& emitter_;
  const AllowedPorts allowed_;
  Serial serial_;
  PortWatcher watcher_;  // last: its thread ends first, before the ports it lists go
};

}  // namespace velmora::serial

/*
 * Reads the system's serial ports through libserialport and turns them into the JSON list for the
 * page. enumerate_ports copies the library's data into PortDescription values, describe_port makes
 * a name and a label from each, and ports_to_json writes them out. AllowedPorts joins these steps
 * and adds the named ports; serial_list turns a failure on the way into a CommandFailure with the
 * same text.
 */
#include "serial/port_listing.hpp"

#include <libserialport.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "serial/allowed_ports.hpp"
#include "serial/serial_service.hpp"

namespace velmora::serial {

namespace {

std::string hex4(std::uint16_t id) {
  // Four digits and the NUL: a 16-bit id never needs more, and 0x1a becomes "001a".
  char buf[5];
  std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(id));
  return buf;
}

std::string library_failure(sp_return code) {
  switch (code) {
    case SP_ERR_FAIL: {
      // The library allocates this text, so its own function must free it; the returned string is
      // copied before that happens.
      std::unique_ptr<char, decltype(&sp_free_error_message)> msg(sp_last_error_message(),
                                                                  &sp_free_error_message);
      return msg ? msg.get() : "serial port listing failed";
    }
    case SP_ERR_MEM:
      return "serial port listing: out of memory";
    case SP_ERR_SUPP:
      return "serial port listing: not supported on this system";
    default:
      return "serial port listing: invalid arguments";
  }
}

// Keeps a missing text apart from an empty one, which describe_port treats differently, and never
// builds a string from null.
std::optional<std::string> text_or_none(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace

PortInfo describe_port(const PortDescription& port) {
  if (port.type != PortType::usb) return {port.name, port.name, false};
  // The product text wins even when empty; the manufacturer only stands in for a missing one.
  const std::optional<std::string>& description = port.product ? port.product : port.manufacturer;
  if (description && !description->empty()) {
    return {port.name, port.name + " \u2013 " + *description, true};
  }
  // Reached when both texts are missing or the chosen one is empty, giving a label such as
  // "/dev/ttyUSB0 (USB 0012:00ab)".
  return {port.name,
          port.name + " (USB " + hex4(port.vendor_id) + ":" + hex4(port.product_id) + ")", true};
}

nlohmann::ordered_json ports_to_json(const std::vector<PortInfo>& ports) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& p : ports) {
    nlohmann::ordered_json entry;
    entry["name"] = p.name;
    entry["label"] = p.label;
    entry["usb"] = p.usb;
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<PortDescription> enumerate_ports() {
  sp_port** list = nullptr;
  if (const sp_return rc = sp_list_ports(&list); rc != SP_OK) {
    throw std::runtime_error(library_failure(rc));
  }
  // Frees the list on every way out, an exception included. The port names and texts belong to it,
  // so they are copied into each description before it goes.
  std::unique_ptr<sp_port*, decltype(&sp_free_port_list)> owned(list, &sp_free_port_list);
  std::vector<PortDescription> ports;
  // The library ends the list with a null pointer; no count is given.
  for (sp_port** p = list; *p != nullptr; ++p) {
    PortDescription d;
    d.name = sp_get_port_name(*p);
    switch (sp_get_port_transport(*p)) {
      case SP_TRANSPORT_USB: {
        d.type = PortType::usb;
        int vid = 0, pid = 0;
        // If the ids cannot be read, the port is still listed as USB, with the ids PortDescription
        // starts with.
        if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
          d.vendor_id = static_cast<std::uint16_t>(vid);
          d.product_id = static_cast<std::uint16_t>(pid);
        }
        d.manufacturer = text_or_none(sp_get_port_usb_manufacturer(*p));
        d.product = text_or_none(sp_get_port_usb_product(*p));
        break;
      }
      case SP_TRANSPORT_BLUETOOTH:
        d.type = PortType::bluetooth;
        break;
      default:
        // libserialport calls PCI and built-in UARTs alike "native".
        d.type = PortType::unknown;
        break;
    }
    ports.push_back(std::move(d));
  }
  return ports;
}

// Without named ports or pseudo-terminals, this gives just what the system lists.
nlohmann::ordered_json serial_list() { return serial_list(AllowedPorts({})); }

nlohmann::ordered_json serial_list(const AllowedPorts& ports) {
  try {
    // A failed enumeration fails the whole command, named ports included.
    return ports_to_json(ports.list());
  } catch (const std::exception& e) {
    throw CommandFailure(e.what());
  }
}

}  // namespace velmora::serial

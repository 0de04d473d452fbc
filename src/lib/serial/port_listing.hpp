#pragma once
// The serial ports of the system, as the page lists them: name, label for people, USB or not.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmora::serial {

enum class PortType { usb, pci, bluetooth, unknown };

// What the listing library tells about one port. Only USB ports carry ids and texts.
struct PortDescription {
  std::string name;
  PortType type = PortType::unknown;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
};

// One listed port, as the page receives it.
struct PortInfo {
  std::string name;
  std::string label;
  bool usb = false;
  bool operator==(const PortInfo&) const = default;
};

// Pure: the label and USB flag of a port ("<name> – <product>", "<name> (USB 0403:6001)", or
// the name alone for ports that are not USB ports).
PortInfo describe_port(const PortDescription& port);

// Pure: PortInfo records as JSON objects with their keys in the order name, label, usb.
nlohmann::ordered_json ports_to_json(const std::vector<PortInfo>& ports);

// The system's ports, in the listing library's (libserialport) order. Blocking (reads sysfs);
// thread-safe. Throws std::runtime_error with the library's message when it cannot enumerate.
std::vector<PortDescription> enumerate_ports();

}  // namespace velmora::serial

// Port labels, the JSON shape of the listing, and the listing on this machine.

#include "serial/port_listing.hpp"

#include <gtest/gtest.h>

#include "serial/serial_service.hpp"

namespace velmora::serial {
namespace {

// Pairs sample ports with the exact PortInfo that describe_port must give, then checks the JSON
// text that ports_to_json makes and the list that serial_list returns. Each row of the table
// reaches the one DescribePort test through GetParam, so a new label rule needs a new row and no
// new test body. The label and JSON tests compare exact results on fixed input, while the last
// test depends on the machine and so checks only the shape.
struct Case {
  const char* name;
  PortDescription port;
  PortInfo info;
};

// Test names carry the case; print only that.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DescribePort : public ::testing::TestWithParam<Case> {};

TEST_P(DescribePort, LabelsThePort) { EXPECT_EQ(describe_port(GetParam().port), GetParam().info); }

const auto usb = PortType::usb;

// A USB label takes the product, else the manufacturer, else the ids as four lower-case hex digits
// each, so 0x0abc and 0x00f give 0abc:000f. Only an absent product lets the manufacturer in: an
// empty one goes straight to the ids. Other port types keep the bare path and usb false.
INSTANTIATE_TEST_SUITE_P(
    Ports, DescribePort,
    ::testing::Values(Case{"ProductWins",
                           {"/dev/ttyUSB0", usb, 0x0403, 0x6001, "FTDI", "FT232R USB UART"},
                           {"/dev/ttyUSB0", "/dev/ttyUSB0 \u2013 FT232R USB UART", true}},
                      Case{"ManufacturerWithoutProduct",
                           {"/dev/ttyACM0", usb, 0x303a, 0x1001, "Espressif", std::nullopt},
                           {"/dev/ttyACM0", "/dev/ttyACM0 \u2013 Espressif", true}},
                      Case{"EmptyProductGivesIdsEvenWithManufacturer",
                           {"/dev/ttyACM0", usb, 0x303a, 0x1001, "Espressif", ""},
                           {"/dev/ttyACM0", "/dev/ttyACM0 (USB 303a:1001)", true}},
                      Case{"IdsPaddedAndLowerCase",
                           {"/dev/ttyUSB1", usb, 0x0abc, 0x00f, std::nullopt, std::nullopt},
                           {"/dev/ttyUSB1", "/dev/ttyUSB1 (USB 0abc:000f)", true}},
                      Case{"EmptyManufacturerOnly",
                           {"/dev/ttyUSB2", usb, 0xFFFF, 0x0000, "", std::nullopt},
                           {"/dev/ttyUSB2", "/dev/ttyUSB2 (USB ffff:0000)", true}},
                      Case{"Bluetooth",
                           {"/dev/rfcomm0", PortType::bluetooth, 0, 0, std::nullopt, std::nullopt},
                           {"/dev/rfcomm0", "/dev/rfcomm0", false}},
                      Case{"Pci",
                           {"/dev/ttyS4", PortType::pci, 0, 0, std::nullopt, std::nullopt},
                           {"/dev/ttyS4", "/dev/ttyS4", false}},
                      Case{"UnknownType",
                           {"/dev/ttyS0", PortType::unknown, 0, 0, std::nullopt, std::nullopt},
                           {"/dev/ttyS0", "/dev/ttyS0", false}}),
    [](const auto& info) { return info.param.name; });

TEST(PortsToJson, KeepsOrderAndKeyOrder) {
  const auto json = ports_to_json(
      {{"/dev/ttyS0", "/dev/ttyS0", false}, {"/dev/ttyUSB0", "/dev/ttyUSB0 \u2013 CP2102", true}});
  // Comparing the dumped text pins the key order too, and the dash must come out as itself, not as
  // an escape.
  EXPECT_EQ(json.dump(), R"([{"name":"/dev/ttyS0","label":"/dev/ttyS0","usb":false},)"
                         R"({"name":"/dev/ttyUSB0","label":"/dev/ttyUSB0 – CP2102","usb":true}])");
  // An empty list must stay an array, since a default JSON value would dump as null.
  EXPECT_EQ(ports_to_json({}).dump(), "[]");
}

TEST(SerialList, ListsThisMachinesPortsAsAnArray) {
  // Whatever ports this machine has (often none in a container), the result is a well-formed array.
  const nlohmann::json ports = serial_list();
  ASSERT_TRUE(ports.is_array());
  for (const auto& p : ports) {
    EXPECT_TRUE(p.at("name").is_string());
    EXPECT_TRUE(p.at("label").get<std::string>().starts_with(p.at("name").get<std::string>()));
    EXPECT_TRUE(p.at("usb").is_boolean());
  }
}

}  // namespace
}  // namespace velmora::serial

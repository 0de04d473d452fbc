// What the port watcher makes of its sources, without I/O: udev events, inotify records as read()
// returns them, the folder and entry of a --port path, which folder events name a named port, and
// when a list is worth telling.

#include "serial/port_events.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cstring>
#include <string>
#include <vector>

namespace velmora::serial {
namespace {

using json = nlohmann::ordered_json;

std::string describe(PortChange change) {
  switch (change) {
    case PortChange::none:
      return "none";
    case PortChange::changed:
      return "changed";
    case PortChange::appeared:
      return "appeared";
  }
  return "?";
}

TEST(UdevChange, OnlyTtyNodesAddedRemovedOrChangedCount) {
  struct Case {
    UdevEvent event;
    PortChange expected;
  };
  const std::vector<Case> cases = {
      {{"add", "tty", "/dev/ttyUSB0"}, PortChange::changed},
      {{"remove", "tty", "/dev/ttyACM0"}, PortChange::changed},
      {{"change", "tty", "/dev/ttyS0"}, PortChange::changed},
      // Binding a driver, or a device moved in the tree, leaves the nodes as they were.
      {{"bind", "tty", "/dev/ttyUSB0"}, PortChange::none},
      {{"unbind", "tty", "/dev/ttyUSB0"}, PortChange::none},
      {{"move", "tty", "/dev/ttyUSB0"}, PortChange::none},
      // The USB device itself and its interfaces come and go with the adapter: its tty says it.
      {{"add", "usb", "/dev/bus/usb/001/007"}, PortChange::none},
      {{"add", "usb-serial", std::nullopt}, PortChange::none},
      {{"add", "tty", std::nullopt}, PortChange::none},
      {{"add", "tty", ""}, PortChange::none},
      {{std::nullopt, "tty", "/dev/ttyUSB0"}, PortChange::none},
      {{"add", std::nullopt, "/dev/ttyUSB0"}, PortChange::none},
      {{"ADD", "tty", "/dev/ttyUSB0"}, PortChange::none},
      {{"add", "TTY", "/dev/ttyUSB0"}, PortChange::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(udev_change(c.event)), describe(c.expected))
        << c.event.action.value_or("(none)") << " " << c.event.subsystem.value_or("(none)") << " "
        << c.event.devnode.value_or("(none)");
  }
}

// The bytes the kernel hands out for one event: the fixed header, then the name NUL-padded to
// `padded` bytes (the kernel pads to a multiple of the header's size).
void append_record(std::vector<std::byte>& out, int wd, std::uint32_t mask, const std::string& name,
                   std::uint32_t padded) {
  inotify_event header{};
  header.wd = wd;
  header.mask = mask;
  header.len = padded;
  const auto at = out.size();
  out.resize(at + sizeof header + padded);
  std::memcpy(out.data() + at, &header, sizeof header);
  std::memcpy(out.data() + at + sizeof header, name.data(), name.size());
}

TEST(ParseInotify, SplitsRecordsAndStopsAtOneCutShort) {
  std::vector<std::byte> bytes;
  append_record(bytes, 1, IN_CREATE, "ttyVELMORA.new", 16);
  append_record(bytes, 1, IN_MOVED_TO, "ttyVELMORA", 16);
  append_record(bytes, 2, IN_IGNORED, "", 0);
  // A name that fills its padding exactly, without a NUL of its own.
  append_record(bytes, 3, IN_DELETE, "0123456789abcdef", 16);
  const std::vector<InotifyEvent> whole = {{1, IN_CREATE, "ttyVELMORA.new"},
                                           {1, IN_MOVED_TO, "ttyVELMORA"},
                                           {2, IN_IGNORED, ""},
                                           {3, IN_DELETE, "0123456789abcdef"}};
  EXPECT_EQ(parse_inotify(bytes), whole);

  // Cut inside the last name, inside the last header, and with no header at all.
  for (const std::size_t cut : {bytes.size() - 1, bytes.size() - 16 - 8, std::size_t{5}}) {
    const auto events = parse_inotify(std::span(bytes).first(cut));
    const std::size_t kept = cut > 5 ? 3 : 0;
    EXPECT_EQ(events, std::vector<InotifyEvent>(whole.begin(), whole.begin() + kept)) << cut;
  }

  // A length beyond the bytes read is not followed out of the buffer.
  std::vector<std::byte> lying;
  append_record(lying, 1, IN_CREATE, "ttyV", 16);
  inotify_event header{};
  std::memcpy(&header, lying.data(), sizeof header);
  header.len = 4096;
  std::memcpy(lying.data(), &header, sizeof header);
  EXPECT_TRUE(parse_inotify(lying).empty());
}

TEST(PortEntry, FolderAndNameOfANamedPath) {
  struct Case {
    std::string path;
    std::optional<PortEntry> expected;
  };
  const std::vector<Case> cases = {
      {"/tmp/velmora-sim-1/ttyVELMORA", PortEntry{"/tmp/velmora-sim-1", "ttyVELMORA"}},
      {"build/ttyVELMORA", PortEntry{"build", "ttyVELMORA"}},
      {"ttyVELMORA", PortEntry{".", "ttyVELMORA"}},
      {"/ttyV", PortEntry{"/", "ttyV"}},
      {"/dev/serial/by-id/usb-Espressif_USB_JTAG-if00",
       PortEntry{"/dev/serial/by-id", "usb-Espressif_USB_JTAG-if00"}},
      {"", std::nullopt},
      {"/dev/", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(port_entry(c.path), c.expected) << c.path;
  }
}

TEST(InotifyChange, OnlyTheNamedEntriesOfWatchedFoldersCount) {
  const std::vector<WatchedFolder> watched = {{1, {"ttyVELMORA", "ttyOTHER"}}, {2, {"ttyACM9"}}};
  struct Case {
    InotifyEvent event;
    PortChange expected;
  };
  const std::vector<Case> cases = {
      {{1, IN_CREATE, "ttyVELMORA"}, PortChange::appeared},
      {{1, IN_MOVED_TO, "ttyVELMORA"}, PortChange::appeared},
      {{1, IN_MOVED_TO, "ttyOTHER"}, PortChange::appeared},
      {{2, IN_CREATE, "ttyACM9"}, PortChange::appeared},
      {{1, IN_DELETE, "ttyVELMORA"}, PortChange::changed},
      {{1, IN_MOVED_FROM, "ttyVELMORA"}, PortChange::changed},
      // The virtual device's temporary link, and the named name in another watched folder.
      {{1, IN_CREATE, "ttyVELMORA.new"}, PortChange::none},
      {{1, IN_MOVED_FROM, "ttyVELMORA.new"}, PortChange::none},
      {{2, IN_CREATE, "ttyVELMORA"}, PortChange::none},
      {{7, IN_CREATE, "ttyVELMORA"}, PortChange::none},
      {{1, IN_ATTRIB, "ttyVELMORA"}, PortChange::none},
      {{1, IN_IGNORED, ""}, PortChange::none},
      {{1, IN_CREATE, "ttyvelmora"}, PortChange::none},
      // Events were dropped: any of them may have been an appearance.
      {{-1, IN_Q_OVERFLOW, ""}, PortChange::appeared},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(inotify_change(watched, c.event)), describe(c.expected))
        << c.event.wd << " " << c.event.mask << " " << c.event.name;
  }
  EXPECT_EQ(inotify_change({}, {1, IN_CREATE, "ttyVELMORA"}), PortChange::none);
}

TEST(WorthReporting, AnAppearanceAlwaysAChangeOnlyWhenTheListDiffers) {
  const json one = json::array({json{{"name", "/dev/ttyUSB0"}, {"label", "a"}, {"usb", true}}});
  const json relabelled =
      json::array({json{{"name", "/dev/ttyUSB0"}, {"label", "b"}, {"usb", true}}});
  const json none = json::array();
  struct Case {
    PortChange change;
    json last, now;
    bool expected;
  };
  const std::vector<Case> cases = {
      {PortChange::appeared, one, one, true},       {PortChange::appeared, none, one, true},
      {PortChange::changed, one, one, false},       {PortChange::changed, one, none, true},
      {PortChange::changed, one, relabelled, true}, {PortChange::changed, json(), none, true},
      {PortChange::none, one, none, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(worth_reporting(c.change, c.last, c.now), c.expected)
        << describe(c.change) << " " << c.last.dump() << " -> " << c.now.dump();
  }
}

}  // namespace
}  // namespace velmora::serial

// Which ports serial_open opens: the listed ones and those named with --port, compared as the
// files they resolve to; anything else is refused unopened. And serial_list with the named ports.

#include "serial/allowed_ports.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "event_recorder.hpp"
#include "fake_port.hpp"
#include "pty_pair.hpp"
#include "serial/serial_service.hpp"

namespace velmora::serial::testing {
namespace {

namespace fs = std::filesystem;

// Stand-ins for device nodes in a fresh directory: the decorator compares paths only.
struct Paths {
  // mkdtemp overwrites the X's in place, so the template has to be a writable array. Each instance
  // gets its own directory. The two files are created because canonical() fails on a path that
  // does not exist.
  Paths() {
    char tmpl[] = "/tmp/velmora-ports-XXXXXX";
    dir = ::mkdtemp(tmpl);
    listed = dir + "/ttyUSB0";
    named = dir + "/ttyNAMED";
    link_to_listed = dir + "/usb-Silicon_Labs_CP2102-if00";
    std::ofstream(listed).put('\0');
    std::ofstream(named).put('\0');
    fs::create_symlink(listed, link_to_listed);
  }
  // The error_code overload keeps a failed removal from throwing out of a destructor. remove_all
  // deletes the symlink itself and does not follow it.
  ~Paths() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  std::string dir, listed, named, link_to_listed;
  std::string missing_named = "/nonexistent/ttyNAMED";  // named, not there (yet)
  std::string missing = "/nonexistent/ttyUSB9";
  std::string terminal = "/dev/tty";
  PtyPair pty;
  // Members are initialised in declaration order, so this has to stay below `pty`.
  std::string pty_slave = pty.slave_path();
};

PortDescription port(std::string name, PortType type = PortType::unknown,
                     std::optional<std::string> product = std::nullopt) {
  PortDescription d;
  d.name = std::move(name);
  d.type = type;
  d.product = std::move(product);
  return d;
}

// The lambda owns its copy of the list and returns a fresh one per call, so the enumerator may be
// called repeatedly.
PortEnumerator lists(std::vector<PortDescription> ports) {
  return [ports] { return ports; };
}

// The path the opener is expected to receive: link_to_listed gives the real path of `listed`,
// while missing_named, which canonical() cannot resolve, comes back unchanged.
std::string resolved(const std::string& path) {
  std::error_code ec;
  const auto real = fs::canonical(path, ec);
  return ec ? path : real.string();
}

struct Case {
  const char* name;
  // A pointer to member, because the case table is built before any Paths exists; the test applies
  // it to its own fixture.
  std::string Paths::*path;
  bool ordinary;    // opened by the ordinary build
  bool automation;  // opened by the automation build
};

// Test names carry the case; print only that.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OpenOnly : public ::testing::TestWithParam<Case> {
 protected:
  Paths paths;
};

// Runs each case against both builds with a fresh opener and Serial, so the open recorded in one
// pass cannot count in the other.
TEST_P(OpenOnly, ListedAndNamedPorts) {
  const auto& c = GetParam();
  const std::string name = paths.*c.path;
  for (const bool automation : {false, true}) {
    SCOPED_TRACE(automation ? "automation build" : "ordinary build");
    auto opener = std::make_shared<FakeOpener>();
    // With a device queued, an open that reaches the fake succeeds, so an error can only come from
    // the check in front of it.
    opener->will_open();
    EventRecorder events;
    Serial serial(events, std::make_shared<AllowedPortOpener>(
                              AllowedPorts({paths.named, paths.missing_named}, automation,
                                           lists({port(paths.listed, PortType::usb)})),
                              opener));
    std::string error;
    try {
      serial_open(serial, name, 460800);
    } catch (const CommandFailure& e) {
      error = e.what();
    }
    const auto opens = opener->opens();
    // Chooses the expectation for this build: PseudoTerminal is refused in the first pass and
    // opened in the second.
    if (automation ? c.automation : c.ordinary) {
      EXPECT_EQ(error, "");
      // An assertion that stops the test, since opens[0] below would be out of range on an empty
      // list.
      ASSERT_EQ(opens.size(), 1u);
      EXPECT_EQ(opens[0].name, resolved(name)) << "the file that was checked is opened";
    } else {
      // The refusal quotes the name as the caller gave it, not the resolved path.
      EXPECT_EQ(error, "not a serial port: " + name);
      EXPECT_TRUE(opens.empty()) << "a refused port is never opened";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ports, OpenOnly,
    ::testing::Values(Case{"Listed", &Paths::listed, true, true},
                      Case{"SymlinkToListed", &Paths::link_to_listed, true, true},
                      Case{"NamedWithPort", &Paths::named, true, true},
                      Case{"NamedWithPortButMissing", &Paths::missing_named, true, true},
                      Case{"ControllingTerminal", &Paths::terminal, false, false},
                      Case{"PseudoTerminal", &Paths::pty_slave, false, true},
                      Case{"Unknown", &Paths::missing, false, false}),
    [](const auto& info) { return info.param.name; });

// The first open succeeds and returns 1. The refused second one still closes that device, so the
// write finds no open port.
TEST(OpenOnly, ARefusedOpenStillClosesThePortThatWasOpen) {
  Paths paths;
  auto opener = std::make_shared<FakeOpener>();
  auto first = opener->will_open();
  EventRecorder events;
  Serial serial(events, std::make_shared<AllowedPortOpener>(AllowedPorts({paths.named}), opener));
  EXPECT_EQ(serial_open(serial, paths.named, 460800), 1u);
  EXPECT_THROW(serial_open(serial, paths.terminal, 460800), CommandFailure);
  EXPECT_TRUE(first->closed());
  EXPECT_THROW(serial_write(serial, "x\n"), CommandFailure);
  // One recorded open is the first one; the refusal did not get as far as the opener.
  EXPECT_EQ(opener->opens().size(), 1u);
}

// When the enumerator throws, the named path still resolves, but `listed` is turned down even
// though its file exists, because nothing else vouches for it.
TEST(OpenOnly, AListingFailureLeavesTheNamedPorts) {
  Paths paths;
  const AllowedPorts allowed({paths.named}, false, []() -> std::vector<PortDescription> {
    throw std::runtime_error("x");
  });
  EXPECT_EQ(allowed.path_to_open(paths.named), resolved(paths.named));
  EXPECT_EQ(allowed.path_to_open(paths.listed), std::nullopt);
}

// Of the four named entries, the repeated one is dropped and the link merges into the listed port
// it resolves to, which keeps its own name, label and usb flag. The missing one stays. A port
// without a product is labelled with its name.
TEST(SerialListWithNamedPorts, PutsThemBeforeTheListedPortsOnce) {
  Paths paths;
  const AllowedPorts allowed(
      {paths.named, paths.link_to_listed, paths.named, paths.missing_named}, false,
      lists({port(paths.listed, PortType::usb, "CP2102"), port("/dev/ttyS0")}));
  const nlohmann::ordered_json expected = {
      {{"name", paths.named}, {"label", paths.named}, {"usb", false}},
      {{"name", paths.missing_named}, {"label", paths.missing_named}, {"usb", false}},
      {{"name", paths.listed}, {"label", paths.listed + " \u2013 CP2102"}, {"usb", true}},
      {{"name", "/dev/ttyS0"}, {"label", "/dev/ttyS0"}, {"usb", false}},
  };
  EXPECT_EQ(serial_list(allowed), expected);
}

// Unlike path_to_open, which survives a failed listing, serial_list passes it on as a
// CommandFailure with the same text.
TEST(SerialListWithNamedPorts, AListingFailureFailsWithItsMessage) {
  const AllowedPorts allowed({"/dev/ttyV"}, false, []() -> std::vector<PortDescription> {
    throw std::runtime_error("serial port listing: out of memory");
  });
  try {
    serial_list(allowed);
    FAIL() << "the listing failure must reach the page";
  } catch (const CommandFailure& e) {
    EXPECT_STREQ(e.what(), "serial port listing: out of memory");
  }
}

}  // namespace
}  // namespace velmora::serial::testing

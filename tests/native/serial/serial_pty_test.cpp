// The serial service and the POSIX backend on real pseudo-terminals, the far end played by the
// test through the pty master.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <vector>

#include "event_recorder.hpp"
#include "pty_pair.hpp"
#include "serial/posix_port.hpp"
#include "serial/serial_service.hpp"

namespace velmora::serial::testing {
namespace {

using namespace std::chrono_literals;

// Opens the slave side of a PtyPair through the service while the test plays the device on the
// master side. The service's reader delivers lines and the end of the port to an EventRecorder
// from its own thread, so a test waits on the recorder before it compares. open_failure turns a
// CommandFailure into its text, with an empty string for an open that worked. The last two tests
// leave the service out and drive PosixPort directly, for its terminal settings, write time-out
// and descriptor.
std::string open_failure(Serial& serial, const std::string& name) {
  try {
    serial_open(serial, name, 460800);
  } catch (const CommandFailure& e) {
    return e.what();
  }
  return "";
}

class SerialOnPty : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so serial goes first, while the recorder and the pty
  // it works with still exist.
  PtyPair device;
  EventRecorder events;
  Serial serial{events};
};

TEST_F(SerialOnPty, LinesArriveInBatchesAndWhole) {
  serial_open(serial, device.slave_path(), 460800);
  std::string burst;
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    expected.push_back("#L " + std::to_string(i));
    burst += expected.back() + "\r\n";
  }
  device.write(burst);
  // One line cut in the middle over two writes must come out joined, since only the newline ends
  // it.
  device.write("#S {\"mo");
  device.write("de\":1}\n");
  expected.push_back("#S {\"mode\":1}");
  ASSERT_TRUE(events.wait_for_lines(expected.size()));
  EXPECT_EQ(events.lines(), expected);
  // How the bytes fall into reads depends on timing, so only a bound is checked: 51 lines in at
  // most 49 events means that some event carried several.
  EXPECT_LT(events.events().size(), 50u) << "lines of one read must share one event";
}

TEST_F(SerialOnPty, WritesReachTheFarEndInOrder) {
  serial_open(serial, device.slave_path(), 460800);
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    const std::string item = "SET gain " + std::to_string(i) + "\n";
    serial_write(serial, item);
    expected += item;
  }
  // The pty keeps no boundaries between writes, so the 200 items are compared as one run of bytes.
  EXPECT_EQ(device.read(expected.size()), expected);
}

TEST_F(SerialOnPty, UnpluggingEndsThePortWithTheSystemsText) {
  const auto gen = serial_open(serial, device.slave_path(), 460800);
  device.write("#HELLO 1\n");
  ASSERT_TRUE(events.wait_for_lines(1));
  device.close_master();
  ASSERT_TRUE(events.wait_for_closed());
  EXPECT_EQ(events.closed(), std::vector<std::string>{"Input/output error"});
  EXPECT_THROW(serial_write(serial, "#PING\n"), CommandFailure);
  // The port has already ended by itself, so this close must not add a second serial-closed.
  serial_close(serial, gen);
  EXPECT_EQ(events.closed().size(), 1u);
}

// Lines the page cannot take yet stay in the port (the device is held back); a command typed
// meanwhile still goes out at once, and every line arrives, in order, once there is room.
TEST_F(SerialOnPty, WithoutRoomThePortIsLeftUnreadButWrittenAndNothingIsLost) {
  // Room is withheld before the open so that the reader finds none from the start; later, it could
  // already have taken some lines.
  events.withhold_room();
  serial_open(serial, device.slave_path(), 460800);
  ASSERT_TRUE(events.wait_turned_away());
  std::vector<std::string> expected;
  std::string burst;
  for (int i = 0; i < 400; ++i) {
    expected.push_back("#L " + std::to_string(i) + std::string(20, 'x'));
    burst += expected.back() + "\n";
  }
  // The burst is 10690 bytes and nobody reads it yet, so it has to fit in the kernel's pty
  // buffers, or this blocking write would not return.
  device.write(burst);
  // Two round trips through the reader's loop: it has passed the waiting lines at least once.
  for (const std::string set : {"SET gain 3\n", "SET gain 4\n"}) {
    serial_write(serial, set);
    EXPECT_EQ(device.read(set.size()), set);
  }
  EXPECT_TRUE(events.lines().empty()) << "read although there was no room";
  events.give_room();
  ASSERT_TRUE(events.wait_for_lines(expected.size()));
  EXPECT_EQ(events.lines(), expected);
}

TEST_F(SerialOnPty, UnpluggingWhileWaitingForRoomStillEndsThePort) {
  events.withhold_room();
  serial_open(serial, device.slave_path(), 460800);
  ASSERT_TRUE(events.wait_turned_away());
  device.write("#L 1\n#L 2\n");
  device.close_master();
  ASSERT_TRUE(events.wait_for_closed());
  EXPECT_EQ(events.closed(), std::vector<std::string>{"Input/output error"});
  // The two lines were still in the port when the device went, and they are not delivered after
  // the end.
  EXPECT_TRUE(events.lines().empty());
  EXPECT_THROW(serial_write(serial, "#PING\n"), CommandFailure);
}

// Closing while the reader waits for room ends it quietly, and the port is free again at once.
TEST_F(SerialOnPty, ClosingWhileWaitingForRoomEndsQuietly) {
  events.withhold_room();
  const auto gen = serial_open(serial, device.slave_path(), 460800);
  ASSERT_TRUE(events.wait_turned_away());
  device.write("#L 1\n");
  serial_close(serial, gen);
  EXPECT_THROW(serial_write(serial, "#PING\n"), CommandFailure);
  events.give_room();
  EXPECT_EQ(serial_open(serial, device.slave_path(), 460800), gen + 1);
  EXPECT_TRUE(events.closed().empty());
}

TEST_F(SerialOnPty, AHeldPortIsBusyUntilReleased) {
  serial_open(serial, device.slave_path(), 460800);
  EventRecorder other_events;
  Serial other_app{other_events};
  // The hold counts even between two Serial objects in one process, so the second stands in for
  // another program.
  EXPECT_EQ(open_failure(other_app, device.slave_path()), "busy: Device or resource busy");

  serial_close(serial, std::nullopt);
  // Each Serial counts its own generations, and the failed open took none, so this is 1.
  EXPECT_EQ(serial_open(other_app, device.slave_path(), 460800), 1u);
}

TEST_F(SerialOnPty, ReopeningTheOpenPortWorks) {
  EXPECT_EQ(serial_open(serial, device.slave_path(), 460800), 1u);
  EXPECT_EQ(serial_open(serial, device.slave_path(), 460800), 2u);
  device.write("again\n");
  ASSERT_TRUE(events.wait_for_lines(1));
  serial_write(serial, "ok\n");
  EXPECT_EQ(device.read(3), "ok\n");
}

TEST_F(SerialOnPty, AMissingPortFailsWithTheSystemsText) {
  EXPECT_EQ(open_failure(serial, "/dev/velmora-no-such-port"), "No such file or directory");
}

TEST(PosixPort, ConfiguresRaw8N1AtTheBaudAndTimesOutAWriteThatCannotComplete) {
  PtyPair device;
  auto port = PosixPort::open(device.slave_path(), 460800, 200ms);
  termios t{};
  ASSERT_EQ(::tcgetattr(port->native_handle(), &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), B460800);
  // CSIZE masks all the size bits, so equality with CS8 also proves that parity, the second stop
  // bit and hardware flow control are off.
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  // The far end never reads: once the pty's buffers are full the write must give up.
  try {
    // 4 << 20 is 4194304 bytes, far more than the pty takes in unread, so the 200 ms limit must
    // end the write.
    port->write_all(std::string(4 << 20, 'x'));
    FAIL() << "write into a full pty did not time out";
  } catch (const PortError& e) {
    EXPECT_EQ(e.kind(), PortErrorKind::timed_out);
  }
}

TEST(PosixPort, WorksAboveDescriptor1024AndIsNotInherited) {
  std::vector<UniqueFd> filler;
  // A new descriptor gets the lowest free number, so keeping these open pushes the port's above
  // 1024, the usual limit of select. The process must be allowed more than 1100 descriptors, or
  // the assertion below stops the test.
  while (filler.empty() || filler.back().get() < 1100) {
    filler.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(filler.back()) << "cannot open enough descriptors";
  }
  PtyPair device;
  auto port = PosixPort::open(device.slave_path(), 460800, 1s);
  ASSERT_GE(port->native_handle(), 1024);
  EXPECT_TRUE(::fcntl(port->native_handle(), F_GETFD) & FD_CLOEXEC);
  device.write("ping\n");
  std::string got;
  // A read may bring only part of the five bytes, so they are gathered; an empty result means the
  // time-out passed.
  while (got.size() < 5) {
    const std::string more = port->read_available();
    ASSERT_FALSE(more.empty()) << "nothing arrived within the time-out";
    got += more;
  }
  EXPECT_EQ(got, "ping\n");
  port->write_all("pong\n");
  EXPECT_EQ(device.read(5), "pong\n");
}

}  // namespace
}  // namespace velmora::serial::testing

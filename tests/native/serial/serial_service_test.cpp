// The serial service on fake ports: generations, stopping, and every failure of the reader thread.

#include "serial/serial_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "event_recorder.hpp"
#include "fake_port.hpp"

namespace velmora::serial::testing {
namespace {

// Runs the service against scripted ports, so that each failure comes at a chosen moment. A test
// queues an outcome on the opener before each serial_open, scripts the returned device, and
// afterwards looks at what the device and the recorder noted. The reader works on its own thread,
// so tests wait on one of the two before comparing. write_error and open_error give the text of a
// CommandFailure, or an empty string on success; "port not open" from write_error shows that the
// service no longer accepts work for a port.
class SerialOnFakes : public ::testing::Test {
 protected:
  std::string write_error(std::string_view data) {
    try {
      serial_write(serial, data);
    } catch (const CommandFailure& e) {
      return e.what();
    }
    return "";
  }

  std::string open_error(const std::string& name) {
    try {
      serial_open(serial, name, 460800);
    } catch (const CommandFailure& e) {
      return e.what();
    }
    return "";
  }

  // The opener is shared with the service so that the test can still queue outcomes for later
  // opens. The recorder is declared before serial and so outlives it.
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  EventRecorder events;
  Serial serial{events, opener};
};

TEST_F(SerialOnFakes, GenerationsCountSuccessfulOpensOnly) {
  opener->will_open();
  EXPECT_EQ(serial_open(serial, "/dev/ttyUSB0", 460800), 1u);
  opener->will_fail(io_error("No such file or directory"));
  EXPECT_EQ(open_error("/dev/ttyUSB9"), "No such file or directory");
  opener->will_open();
  // The failed open took no number, so this one is 2 and not 3. The next replaces a port that is
  // still open and counts all the same.
  EXPECT_EQ(serial_open(serial, "/dev/ttyUSB0", 460800), 2u);
  opener->will_open();
  EXPECT_EQ(serial_open(serial, "/dev/ttyUSB0", 460800), 3u);
}

TEST_F(SerialOnFakes, OpenConfiguresThePort) {
  opener->will_open();
  EXPECT_EQ(serial_open(serial, "/dev/ttyACM0", 115200), 1u);
  const auto opens = opener->opens();
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].name, "/dev/ttyACM0");
  EXPECT_EQ(opens[0].baud, 115200u);
  // This is the short time-out for reading; the reader raises it around each write and then puts
  // it back.
  EXPECT_EQ(opens[0].timeout, 5ms);
}

// Connecting must not reset the device: its auto-reset circuit pulls the reset low while DTR is
// off and RTS is on, so that state may never occur, from the open through a failure to the close.
TEST_F(SerialOnFakes, ModemLinesGoOffTogetherAndNeverPassThroughTheResetState) {
  auto first = opener->will_open();
  // The first device ends by a failed read and the second by a close, so both ways out are checked
  // for stray line changes.
  first->read_fails(io_error());
  serial_open(serial, "/dev/ttyUSB0", 460800);
  ASSERT_TRUE(events.wait_for_closed());
  auto second = opener->will_open();
  serial_open(serial, "/dev/ttyUSB0", 460800);
  serial_close(serial, std::nullopt);
  for (const auto& device : {first, second}) {
    const auto states = device->line_states();
    EXPECT_EQ(std::count(states.begin(), states.end(), kResetState), 0)
        << ::testing::PrintToString(states);
    // Both lines must drop in one step. Switching DTR off first would leave RTS on alone, which is
    // the reset state, and the exact list also rules out any change on failure or close.
    EXPECT_EQ(states,
              (std::vector<ModemLines>{{.dtr = true, .rts = true}, {.dtr = false, .rts = false}}));
  }
}

TEST_F(SerialOnFakes, APortWithoutModemLinesOpensAllTheSame) {
  auto device = opener->will_open();
  // A pseudo-terminal has no modem lines, so failing to set them must not fail the open.
  device->faults.modem_lines = io_error("Inappropriate ioctl for device");
  EXPECT_EQ(serial_open(serial, "/dev/pts/3", 460800), 1u);
  EXPECT_EQ(write_error("x\n"), "");
}

TEST_F(SerialOnFakes, OpenClosesThePreviousPortFirstEvenWhenTheNewOpenFails) {
  auto first = opener->will_open();
  serial_open(serial, "/dev/ttyUSB0", 460800);
  opener->will_fail(io_error("No such file or directory"));
  EXPECT_EQ(open_error("/dev/ttyUSB1"), "No such file or directory");
  // The old port is given up before the new one is tried, so a failed open leaves nothing open and
  // does not bring the old one back.
  EXPECT_TRUE(first->closed());
  EXPECT_FALSE(opener->opens()[1].another_port_open);
  EXPECT_EQ(write_error("x\n"), "port not open");
  EXPECT_TRUE(events.events().empty()) << "a port stopped by open must not report serial-closed";
}

TEST_F(SerialOnFakes, ReopeningTheOpenPortClosesItBeforeOpeningAgain) {
  auto first = opener->will_open();
  serial_open(serial, "/dev/ttyUSB0", 460800);
  opener->will_open();
  EXPECT_EQ(serial_open(serial, "/dev/ttyUSB0", 460800), 2u);
  EXPECT_TRUE(first->closed());
  // A port held exclusively would refuse its own reopening as busy, so the old handle must be gone
  // before the opener is asked again.
  EXPECT_FALSE(opener->opens()[1].another_port_open);
}

TEST_F(SerialOnFakes, OpenFailureTextsAreMapped) {
  // The kind is only other here, yet the page must still get the busy prefix in front of the
  // system's text.
  opener->will_fail(PortError(PortErrorKind::other, "Device or resource busy"));
  EXPECT_EQ(open_error("/dev/ttyUSB0"), "busy: Device or resource busy");
}

TEST_F(SerialOnFakes, CloseWithAnOlderGenerationLeavesTheCurrentPortOpen) {
  auto first = opener->will_open();
  serial_open(serial, "/dev/ttyUSB0", 460800);
  auto second = opener->will_open();
  serial_open(serial, "/dev/ttyUSB1", 460800);
  // Generation 1 ended when the second open replaced it. A late close from its holder must not hit
  // generation 2.
  serial_close(serial, 1);
  EXPECT_FALSE(second->closed());
  EXPECT_EQ(write_error("still here\n"), "");

  serial_close(serial, 2);
  EXPECT_TRUE(second->closed()) << "close must return only once the port is released";
  EXPECT_EQ(write_error("x\n"), "port not open");
  EXPECT_TRUE(events.closed().empty());
}

TEST_F(SerialOnFakes, CloseWithoutGenerationClosesWhateverIsOpen) {
  auto device = opener->will_open();
  serial_open(serial, "/dev/ttyUSB0", 460800);
  serial_close(serial, std::nullopt);
  EXPECT_TRUE(device->closed());
  EXPECT_EQ(write_error("x\n"), "port not open");
  serial_close(serial, std::nullopt);  // nothing open: still fine
}

TEST_F(SerialOnFakes, QueuedWritesGoOutInOrderEachUnderTheWriteTimeOut) {
  auto device = opener->will_open();
  serial_open(serial, "/dev/ttyUSB0", 460800);
  for (const char* item : {"#HELLO 1\n", "#PING\n", "MODE 2\n"}) serial_write(serial, item);
  // The three items are 9, 6 and 7 bytes, 22 in all.
  ASSERT_TRUE(device->wait_written(22));
  EXPECT_EQ(device->written(), "#HELLO 1\n#PING\nMODE 2\n");
  const auto calls = device->calls();
  // Each item is written between raising the time-out to 1000 and setting it back to 5; without
  // the last step, later reads would run under the write's limit. Only the first three calls are
  // compared, because the other items follow them.
  const std::vector<std::string> per_item{"timeout 1000", "write #HELLO 1\n", "timeout 5"};
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3), per_item);
}

// One way for a write to go wrong, with the text serial-closed must carry and the bytes the device
// has taken by then.
struct WriteFault {
  const char* name;
  Faults faults;
  std::string expected_text;
  std::string expected_written;
};

// Test names carry the case; print only that.
void PrintTo(const WriteFault& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class WriteFaults : public SerialOnFakes, public ::testing::WithParamInterface<WriteFault> {};

TEST_P(WriteFaults, EndThePortWithSerialClosed) {
  auto device = opener->will_open();
  // Faults are set before the open, because the reader starts with it.
  device->faults = GetParam().faults;
  bool port_closed_at_emit = false;
  events.before_emit = [&](std::string_view event) {
    // The port must be released before the event goes out, so that a page that reopens on
    // serial-closed does not find it still held. The flag is set on the emitting thread and read
    // only after wait_for_closed.
    if (event == "serial-closed") port_closed_at_emit = device->closed();
  };
  const auto gen = serial_open(serial, "/dev/ttyUSB0", 460800);
  serial_write(serial, "MODE 1\n");
  ASSERT_TRUE(events.wait_for_closed());
  EXPECT_EQ(events.closed(), std::vector<std::string>{GetParam().expected_text});
  EXPECT_TRUE(port_closed_at_emit);
  EXPECT_EQ(device->written(), GetParam().expected_written);
  EXPECT_EQ(write_error("x\n"), "port not open");
  serial_close(serial, gen);  // the ended port's generation still matches; nothing to stop
  EXPECT_EQ(events.closed().size(), 1u);
}

// A failure to restore the time-out ends the port even though MODE 1 has already gone out. When
// the write and the restore both fail, the later error is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Reader, WriteFaults,
    ::testing::Values(
        WriteFault{"WriteFails", {.write = io_error()}, "Input/output error", ""},
        WriteFault{"WriteTimesOut",
                   {.write = PortError(PortErrorKind::timed_out, "Operation timed out")},
                   "Operation timed out",
                   ""},
        WriteFault{"RaisingTimeOutFails", {.raise_timeout = io_error("raise")}, "raise", ""},
        WriteFault{"RestoringTimeOutFails",
                   {.restore_timeout = io_error("restore")},
                   "restore",
                   "MODE 1\n"},
        WriteFault{"WriteAndRestoreFail",
                   {.write = io_error("write"), .restore_timeout = io_error("restore")},
                   "restore",
                   ""}),
    [](const auto& info) { return info.param.name; });

// One result of a read. Without ends_with the port must live on; with it, the port must end with
// that text.
struct ReadOutcome {
  const char* name;
  std::optional<PortError> error;  // none: the read returns 0 bytes
  std::optional<std::string> ends_with;
};

// Test names carry the case; print only that.
void PrintTo(const ReadOutcome& c, std::ostream* os) { *os << c.name; }

class ReadOutcomes : public SerialOnFakes, public ::testing::WithParamInterface<ReadOutcome> {};

TEST_P(ReadOutcomes, EndThePortOnlyOnRealFailures) {
  auto device = opener->will_open();
  if (GetParam().error) {
    device->read_fails(*GetParam().error);
  } else {
    device->read_returns_zero();
  }
  // This data waits behind the scripted outcome. A port that lives on delivers it, while one that
  // ends must leave it unread.
  device->arrive("after\n");
  serial_open(serial, "/dev/ttyUSB0", 460800);
  if (GetParam().ends_with) {
    ASSERT_TRUE(events.wait_for_closed());
    EXPECT_EQ(events.closed(), std::vector<std::string>{*GetParam().ends_with});
    EXPECT_TRUE(events.lines().empty());
    EXPECT_TRUE(device->closed());
    EXPECT_EQ(write_error("x\n"), "port not open");
  } else {
    ASSERT_TRUE(events.wait_for_lines(1));
    EXPECT_EQ(events.lines(), std::vector<std::string>{"after"});
    EXPECT_TRUE(events.closed().empty());
    EXPECT_EQ(write_error("x\n"), "");
  }
}

// A time-out, an interruption and a read of zero bytes all mean that nothing has come yet, so zero
// is not taken as the end of the port.
INSTANTIATE_TEST_SUITE_P(
    Reader, ReadOutcomes,
    ::testing::Values(
        ReadOutcome{"TimedOut", PortError(PortErrorKind::timed_out, "Operation timed out"), {}},
        ReadOutcome{"Interrupted", PortError(PortErrorKind::interrupted, "Interrupted"), {}},
        ReadOutcome{"ZeroBytes", std::nullopt, {}},
        ReadOutcome{"Unplugged", io_error(), "Input/output error"},
        ReadOutcome{"PermissionDenied",
                    PortError(PortErrorKind::permission_denied, "Permission denied"),
                    "Permission denied"}),
    [](const auto& info) { return info.param.name; });

TEST_F(SerialOnFakes, LinesOfOneReadFormOneEventAndAFailedEmitIsIgnored) {
  int emits = 0;
  events.before_emit = [&](std::string_view) {
    // The throw comes before the event is recorded, so "lost" never shows up in the recorder. The
    // reader must carry on with the next read.
    if (++emits == 1) throw std::runtime_error("page gone");
  };
  auto device = opener->will_open();
  device->arrive("lost\n");
  // This read completes a and b, which share one event, and leaves c without a newline. The next
  // read brings only the newline and so yields c alone, which makes three lines in two events.
  device->arrive("a\nb\r\nc");
  device->arrive("\n");
  serial_open(serial, "/dev/ttyUSB0", 460800);
  ASSERT_TRUE(events.wait_for_lines(3));
  const auto recorded = events.events();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].payload, nlohmann::ordered_json({"a", "b"}));
  EXPECT_EQ(recorded[1].payload, nlohmann::ordered_json({"c"}));
  EXPECT_EQ(write_error("x\n"), "");
}

TEST_F(SerialOnFakes, TheReadInProgressMayEmitBeforeCloseReturnsButNothingAfter) {
  auto device = opener->will_open();
  device->arrive_on_wake("last\n");  // arrives just as the stop request wakes the read
  device->arrive("never\n");
  const auto gen = serial_open(serial, "/dev/ttyUSB0", 460800);
  // The close must come while the reader is inside the read; any earlier, and the stop could be
  // seen before "last" arrives.
  ASSERT_TRUE(device->wait_in_gate());
  serial_close(serial, gen);
  // There is no wait here, since serial_close returns only after the reader has finished. "never"
  // was queued behind and stays unread.
  EXPECT_EQ(events.lines(), std::vector<std::string>{"last"});
  EXPECT_TRUE(device->closed());
  EXPECT_TRUE(events.closed().empty());
}

TEST_F(SerialOnFakes, AWriteAcceptedJustBeforeAFailureIsNeverWrittenNorReported) {
  auto device = opener->will_open();
  // The read blocks at the gate and fails once it is opened, which leaves time to queue a write in
  // between.
  device->gate(io_error());
  serial_open(serial, "/dev/ttyUSB0", 460800);
  ASSERT_TRUE(device->wait_in_gate());
  // Success here means queued, not written: when the read then fails, the item is dropped and
  // serial-closed is the only sign of it.
  EXPECT_EQ(write_error("MODE 1\n"), "");
  device->open_gate();
  ASSERT_TRUE(events.wait_for_closed());
  EXPECT_EQ(events.closed(), std::vector<std::string>{"Input/output error"});
  EXPECT_EQ(device->written(), "");
}

TEST_F(SerialOnFakes, AWriteAfterTheReaderEndedIsRefused) {
  auto device = opener->will_open();
  device->read_fails(io_error());
  device->hold_close = true;  // the reader has ended its loop but not yet cleared the state
  serial_open(serial, "/dev/ttyUSB0", 460800);
  ASSERT_TRUE(device->wait_closing());
  // The write must be refused already at this stage; if it were queued, no reader would be left to
  // send it and the caller would believe it had gone out.
  EXPECT_EQ(write_error("MODE 1\n"), "port not open");
  // The reader is held inside the close, and serial-closed comes only after it, so the wait below
  // would run out without this release.
  device->release_close();
  ASSERT_TRUE(events.wait_for_closed());
  EXPECT_EQ(device->written(), "");
}

TEST_F(SerialOnFakes, AFailingReaderDoesNotDisturbTheNextOpen) {
  auto first = opener->will_open();
  first->read_fails(io_error());
  serial_open(serial, "/dev/ttyUSB0", 460800);
  ASSERT_TRUE(events.wait_for_closed());
  auto second = opener->will_open();
  second->arrive("hello\n");
  // The ended reader has to be cleared away by this open, and its failure must not touch the new
  // port or its number.
  EXPECT_EQ(serial_open(serial, "/dev/ttyUSB0", 460800), 2u);
  ASSERT_TRUE(events.wait_for_lines(1));
  serial_close(serial, 1);  // the ended port's generation no longer matches
  EXPECT_FALSE(second->closed());
  EXPECT_EQ(write_error("x\n"), "");
}

}  // namespace
}  // namespace velmora::serial::testing

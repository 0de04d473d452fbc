// Command-line options and the fault plan they make.
#include "device/options.hpp"

#include <gtest/gtest.h>

#include "device/faults.hpp"

namespace velmora::sim {
namespace {

// Feeds argument lists to parse_options, which returns either an Options or an error text, and
// checks the parsed values, the exact wording of errors, the help text and the FaultPlan built
// from parsed options. Where parsing should succeed, the tests go through parse_ok: it reports an
// error text as a test failure and then hands back default Options, so the caller's own checks
// still run. The tests share no state, but within the FaultPlan test the order of calls matters,
// because the plan counts what it is asked.
Options parse_ok(std::vector<std::string_view> args) {
  auto r = parse_options(args);
  if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
  return std::get_if<Options>(&r) ? std::get<Options>(r) : Options{};
}

TEST(Options, DefaultsAreTheDocumentedOnes) {
  const auto o = parse_ok({});
  EXPECT_EQ(o.ws_port, 81);
  EXPECT_EQ(o.http_port, 80);
  EXPECT_EQ(o.bind, "127.0.0.1");
  EXPECT_EQ(o.page, "");  // the page beside the program, found at start
  EXPECT_EQ(o.baud, 460800u);
  EXPECT_EQ(o.fw, "7g.4");
  EXPECT_EQ(o.ota, "usb");
  EXPECT_EQ(o.spectrum_hz, 20);
  EXPECT_EQ(o.ota_chunk, 2048u);
  EXPECT_TRUE(o.pty.empty());
}

TEST(Options, ValuesInBothFormsAndRepeatableFaults) {
  const auto o = parse_ok({"--pty",
                           "/tmp/x",
                           "--ws-port=0",
                           "--baud",
                           "0",
                           "--fw",
                           "8a.1",
                           "--drop-answer",
                           "MODE,2",
                           "--delay-answer",
                           "OTA.END,1,500",
                           "--crc-error",
                           "3,6",
                           "--resync",
                           "2,0",
                           "--close-after",
                           "100,2",
                           "--device-error",
                           "50,overheat, cooling",
                           "--flood-log",
                           "10,60000",
                           "--no-return"});
  EXPECT_EQ(o.pty, "/tmp/x");
  EXPECT_EQ(o.ws_port, 0);
  EXPECT_EQ(o.baud, 0u);
  EXPECT_EQ(o.fw, "8a.1");
  // An ASSERT, because the next lines index both entries.
  ASSERT_EQ(o.answer_faults.size(), 2u);
  // Dropped and delayed answers share one list in command-line order; an entry without a delay is
  // a drop.
  EXPECT_FALSE(o.answer_faults[0].delay_ms);
  EXPECT_EQ(o.answer_faults[1].delay_ms, 500u);
  // The first number is the DATA chunk where the errors start, counted from 1, the second how many
  // chunks in a row get one.
  EXPECT_EQ(o.crc_errors[0], std::make_pair(3u, 6u));
  EXPECT_EQ(o.resyncs[0], std::make_pair(2u, std::size_t{0}));
  EXPECT_EQ(o.close_after_ms, 100u);
  EXPECT_EQ(o.close_count, 2u);
  // Only the first comma separates the time from the text, so the text may hold commas and blanks
  // itself.
  EXPECT_EQ(o.device_error_text, "overheat, cooling");
  EXPECT_TRUE(o.no_return);
  EXPECT_EQ(o.flood_seconds, 10u);
  EXPECT_EQ(o.flood_bytes, 60000u);
}

TEST(Options, ErrorsNameTheOption) {
  // Messages quote the option with its value form and the refused value. Chunk numbers start at 1,
  // so "0" is refused, and a flood needs both a nonzero time and a line size within bounds: 60000
  // bytes passes above, 8 and 2000000 do not.
  const std::pair<std::vector<std::string_view>, std::string> cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--ws-port"}, "option --ws-port needs N"},
      {{"--ws-port", "70000"}, "bad value for --ws-port N: 70000"},
      {{"--drop-answer", "MODE"}, "bad value for --drop-answer KEY,N: MODE"},
      {{"--crc-error", "0"}, "bad value for --crc-error N[,COUNT]: 0"},
      {{"--no-return=1"}, "option --no-return takes no value"},
      {{"--flood-log", "10"}, "bad value for --flood-log SECONDS,BYTES: 10"},
      {{"--flood-log", "0,200"}, "bad value for --flood-log SECONDS,BYTES: 0,200"},
      {{"--flood-log", "5,8"}, "bad value for --flood-log SECONDS,BYTES: 5,8"},
      {{"--flood-log", "5,2000000"}, "bad value for --flood-log SECONDS,BYTES: 5,2000000"},
  };
  for (const auto& [args, error] : cases) {
    auto r = parse_options(args);
    // Must stop the test here, since std::get on the other alternative would throw.
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << error;
    EXPECT_EQ(std::get<std::string>(r), error);
  }
}

TEST(Options, HelpListsEveryOption) {
  const auto help = help_text();
  // This list is kept by hand: a new option has to be added here to be covered.
  for (const char* name : {"--pty",           "--ws-port",     "--http-port",    "--bind",
                           "--page",          "--baud",        "--fw",           "--ota",
                           "--spectrum-hz",   "--ota-chunk",   "--drop-answer",  "--delay-answer",
                           "--crc-error",     "--resync",      "--close-after",  "--no-return",
                           "--bad-json-once", "--learn-error", "--device-error", "--flood-log",
                           "--version",       "--help"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
}

TEST(FaultPlan, CountsPerKeyAndPerOtaStep) {
  const auto o = parse_ok({"--drop-answer", "MODE,2", "--delay-answer", "OTA.DATA,2,300",
                           "--crc-error", "2,2", "--resync", "5,0", "--close-after", "10"});
  FaultPlan plan(o);
  // The LEARN in between does not advance the count for MODE, so the third call is the second MODE
  // and the only one dropped.
  EXPECT_FALSE(plan.on_request("MODE", "F").drop);
  EXPECT_FALSE(plan.on_request("LEARN", "").drop);
  EXPECT_TRUE(plan.on_request("MODE", "F").drop);
  EXPECT_FALSE(plan.on_request("MODE", "F").drop);
  // The key OTA.DATA joins the keyword with the first word of its arguments.
  EXPECT_FALSE(plan.on_request("OTA", "DATA 0 x y").delay_ms);
  EXPECT_FALSE(plan.on_request("OTA", "BEGIN 1 x").delay_ms) << "other steps count apart";
  EXPECT_EQ(plan.on_request("OTA", "DATA 0 x y").delay_ms, 300u);

  // With "2,2" chunks 2 and 3 fail; n counts from 0, so n == 4 is the fifth chunk, the one "5,0"
  // names.
  const bool crc[] = {false, true, true, false, false};
  for (int n = 0; n < 5; ++n) {
    const auto a = plan.on_data();
    EXPECT_EQ(a.crc, crc[n]) << n + 1;
    EXPECT_EQ(a.resync.has_value(), n == 4) << n + 1;
  }
  // Without a count the plan closes once: the first call uses it up.
  EXPECT_TRUE(plan.take_close());
  EXPECT_FALSE(plan.take_close());
  EXPECT_FALSE(plan.take_bad_json());
}

}  // namespace
}  // namespace velmora::sim

/*
 * Pins down how typed getters read one command's JSON arguments and the exact error text they
 * produce. A parameterized table runs the unsigned 32-bit getter over accepted and rejected
 * values. A separate test covers strings, optionals, objects and the shortening of long values.
 * Both turn a thrown CommandError into its message through one helper, so wording changes show up
 * as plain string mismatches.
 */
#include "shell/args.hpp"

#include <gtest/gtest.h>

#include "shell/shell.hpp"

namespace velmora::shell {
namespace {

using json = nlohmann::ordered_json;

// Catches CommandError alone; another exception type escapes and fails the test. A normal return
// yields a marker that matches no expected message.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(no failure)";
}

struct Case {
  const char* name;
  json args;
  std::string error;  // empty: accepted
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class U32 : public ::testing::TestWithParam<Case> {};

TEST_P(U32, ChecksNameAndType) {
  const auto& c = GetParam();
  const Args args("serial_open", c.args);
  if (c.error.empty())
    EXPECT_NO_THROW(args.u32("baud"));
  else
    EXPECT_EQ(failure([&] { args.u32("baud"); }), c.error);
}

// Repeats the command and argument names used in the parameterized test body; change them
// together.
const std::string kPrefix = "invalid args `baud` for command `serial_open`: ";

// The edges are 4294967295, the largest 32-bit value, which passes, and 4294967296, which fails. A
// float passes if whole: 9600.0 does, 9600.5 does not. Null reads as missing, not as a wrong type.
INSTANTIATE_TEST_SUITE_P(
    Table, U32,
    ::testing::Values(
        Case{"plain", {{"baud", 460800}}, ""}, Case{"max", {{"baud", 4294967295u}}, ""},
        Case{"whole_float", {{"baud", 9600.0}}, ""},
        Case{"missing", json::object(), kPrefix + "missing required argument"},
        Case{"null", {{"baud", nullptr}}, kPrefix + "missing required argument"},
        Case{"text",
             {{"baud", "fast"}},
             kPrefix + "expected an unsigned 32-bit integer, got \"fast\""},
        Case{"negative", {{"baud", -1}}, kPrefix + "expected an unsigned 32-bit integer, got -1"},
        Case{"too_big",
             {{"baud", 4294967296u}},
             kPrefix + "expected an unsigned 32-bit integer, got 4294967296"},
        Case{"fraction",
             {{"baud", 9600.5}},
             kPrefix + "expected an unsigned 32-bit integer, got 9600.5"},
        Case{"bool", {{"baud", true}}, kPrefix + "expected an unsigned 32-bit integer, got true"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Args, StringsOptionalsAndObjects) {
  const json given = {
      {"name", "/dev/ttyUSB0"}, {"gen", nullptr}, {"msg", {{"type", "Text"}}}, {"n", 7}};
  const Args args("cmd", given);
  EXPECT_EQ(args.string("name"), "/dev/ttyUSB0");
  // A null value and an absent key both give nullopt.
  EXPECT_EQ(args.optional_u64("gen"), std::nullopt);
  EXPECT_EQ(args.optional_u64("absent"), std::nullopt);
  EXPECT_EQ(args.optional_u64("n"), 7u);
  EXPECT_EQ(args.object("msg")["type"], "Text");
  EXPECT_EQ(failure([&] { args.string("n"); }),
            "invalid args `n` for command `cmd`: expected a string, got 7");
  EXPECT_EQ(failure([&] { args.object("name"); }),
            "invalid args `name` for command `cmd`: expected an object, got \"/dev/ttyUSB0\"");
  // Long values are shortened in the text.
  const json long_value = {{"name", std::string(100, 'x')}};
  // The quoted value would take 102 characters in full; exactly 40 may follow the fixed text.
  EXPECT_EQ(failure([&] { Args("cmd", long_value).u64("name"); }).size(),
            std::string("invalid args `name` for command `cmd`: expected an unsigned integer, got ")
                    .size() +
                40);
}

}  // namespace
}  // namespace velmora::shell

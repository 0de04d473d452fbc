// Line forms, numbers and the strict Base64 decoder.
#include "device/protocol.hpp"

#include <gtest/gtest.h>

#include "device/base64.hpp"

namespace velmora::sim {
namespace {

// Checks line parsing, answer formatting, number conversion and Base64 decoding against tables of
// inputs and expected results. The functions are called on their own and pass no state to one
// another, so a new case is usually just a new row. LineCase is such a row for parse_line: a line,
// its kind and the parts expected from it.
struct LineCase {
  std::string text;
  LineKind kind;
  std::string keyword;
  std::uint32_t id;
  std::string args;
};

TEST(ParseLine, KindsAndParts) {
  // The highest id accepted is 65000. A known keyword with a missing, non-numeric, negative or
  // larger id is malformed, while text without "#" is ignored.
  const LineCase cases[] = {
      {"#HELLO 1", LineKind::kHello, "", 0, "1"},
      {"#PING", LineKind::kIgnored, "", 0, ""},
      {"#BYE", LineKind::kIgnored, "", 0, ""},
      {"hello there", LineKind::kIgnored, "", 0, ""},
      {"", LineKind::kIgnored, "", 0, ""},
      {"#MODE 7 N", LineKind::kRequest, "MODE", 7, "N"},
      {"#LEARN 65000", LineKind::kRequest, "LEARN", 65000, ""},
      {"#CTRL 3 APP SOFT", LineKind::kRequest, "CTRL", 3, "APP SOFT"},
      {"#OTA 2 DATA 0 0badf00d QUJD", LineKind::kRequest, "OTA", 2, "DATA 0 0badf00d QUJD"},
      {"#MODE", LineKind::kMalformed, "MODE", 0, ""},
      {"#MODE x N", LineKind::kMalformed, "MODE", 0, ""},
      {"#MODE -1 N", LineKind::kMalformed, "MODE", 0, ""},
      {"#MODE 65001 N", LineKind::kMalformed, "MODE", 0, ""},
      {"#", LineKind::kMalformed, "", 0, ""},
      {"# 1 x", LineKind::kMalformed, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto l = parse_line(c.text);
    EXPECT_EQ(l.kind, c.kind);
    // The parts are compared for requests only; in other rows just the kind counts.
    if (c.kind == LineKind::kRequest) {
      EXPECT_EQ(l.keyword, c.keyword);
      EXPECT_EQ(l.id, c.id);
      EXPECT_EQ(l.args, c.args);
    }
  }
}

TEST(AnswerLine, OkAndErrWithAndWithoutText) {
  // An empty text leaves no blank after "ok".
  EXPECT_EQ(answer_line(4, true, ""), "#A 4 ok");
  EXPECT_EQ(answer_line(4, true, "2048"), "#A 4 ok 2048");
  EXPECT_EQ(answer_line(0, false, "offset 8192"), "#A 0 err offset 8192");
}

TEST(Numbers, ShortestDecimalAndStrictParsing) {
  // Negative zero loses its sign, and large values are written out in full, without an exponent.
  const std::pair<double, const char*> shortest[] = {{0, "0"},
                                                     {-0.0, "0"},
                                                     {48, "48"},
                                                     {44.1, "44.1"},
                                                     {-12.5, "-12.5"},
                                                     {0.001, "0.001"},
                                                     {1e21, "1000000000000000000000"}};
  for (const auto& [v, text] : shortest) EXPECT_EQ(shortest_decimal(v), text);

  EXPECT_EQ(parse_decimal("3"), 3.0);
  EXPECT_EQ(parse_decimal("-0.5"), -0.5);
  EXPECT_EQ(parse_decimal("+2"), 2.0);
  // A leading sign is accepted, but blanks, exponents, hex and a decimal comma are not.
  for (const char* bad : {"", "-", ".", "1e3", "nan", "inf", "1.2.3", " 1", "0x10", "1,5"}) {
    EXPECT_FALSE(parse_decimal(bad)) << bad;
  }
  // The largest 64-bit value; one more is refused instead of wrapping to 0.
  EXPECT_EQ(parse_unsigned("18446744073709551615"), std::uint64_t(-1));
  EXPECT_FALSE(parse_unsigned("18446744073709551616"));
  EXPECT_FALSE(parse_unsigned("-1"));
}

TEST(Base64, DecodesCanonicalTextAndRefusesTheRest) {
  const std::pair<const char*, const char*> good[] = {
      {"", ""},        {"Zg==", "f"},          {"Zm8=", "fo"},
      {"Zm9v", "foo"}, {"Zm9vYmFy", "foobar"}, {"+/+/", "\xfb\xff\xbf"}};
  for (const auto& [text, bytes] : good) {
    const auto got = decode_base64(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(std::string(got->begin(), got->end()), bytes) << text;
  }
  // "Zh==" and "Zm9=" have the right length and alphabet but leave nonzero bits unused: "g" ends
  // in the four zero bits that one byte leaves over, "h" does not. The URL-safe "-" and "_" are
  // refused too.
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v\n", "Zm-v", "Zm_v", "=Zm9",
                          "Zg==Zg==", "Zh==", "Zm9=", "Zm 9v", "\xff\xff\xff\xff"}) {
    EXPECT_FALSE(decode_base64(bad)) << bad;
  }
}

}  // namespace
}  // namespace velmora::sim

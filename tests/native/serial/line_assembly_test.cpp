// Cutting received bytes into lines: terminators, empty lines, lines over several reads, invalid
// UTF-8 and the bound on pending bytes.

#include "serial/line_assembly.hpp"

#include <gtest/gtest.h>

namespace velmora::serial {
namespace {

using Lines = std::vector<std::string>;

struct Case {
  const char* name;
  std::vector<std::string> reads;  // bytes of successive reads
  // One entry per read, empty where a read completes no line, so its length has to match `reads`.
  std::vector<Lines> lines;        // lines produced by each read
  std::string pending;             // left over after the last read
};

// Test names carry the case; print only that.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LineAssembly : public ::testing::TestWithParam<Case> {};

// `pending` lives outside the loop because it carries the unfinished line from one call to the
// next.
TEST_P(LineAssembly, ProducesLinesPerRead) {
  std::string pending;
  std::vector<Lines> got;
  for (const auto& bytes : GetParam().reads) got.push_back(assemble_lines(pending, bytes));
  EXPECT_EQ(got, GetParam().lines);
  EXPECT_EQ(pending, GetParam().pending);
}

// In LineOverSeveralReads the first three reads hold no newline and give nothing; the fourth
// completes the line, drops the \r that came with the third and leaves "#I". Utf8SplitOverReads
// shows that pending bytes stay undecoded until their line is complete. InvalidUtf8 splits its
// literal because \xFF would otherwise swallow the following b as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Bytes, LineAssembly,
    ::testing::Values(Case{"CrLf", {"abc\r\n"}, {{"abc"}}, ""},
                      Case{"CrCrLf", {"abc\r\r\n"}, {{"abc"}}, ""},
                      Case{"InnerCrAndLeadingSpaceStay", {"a\rb\n  c\n"}, {{"a\rb", "  c"}}, ""},
                      Case{"EmptyLinesDropped", {"\r\n\n\r\r\n"}, {{}}, ""},
                      Case{"RestStaysPending", {"x\ny"}, {{"x"}}, "y"},
                      Case{"LineOverSeveralReads",
                           {"#S {\"m", "ode\":", "2}\r", "\n#I"},
                           {{}, {}, {}, {"#S {\"mode\":2}"}},
                           "#I"},
                      Case{"ManyLinesInOneRead", {"1\n2\n3\n"}, {{"1", "2", "3"}}, ""},
                      Case{"InvalidUtf8",
                           {"a\xFF"
                            "b\xC3\n"},
                           {{"a\uFFFDb\uFFFD"}},
                           ""},
                      Case{"Utf8SplitOverReads", {"\xE2\x82", "\xAC\n"}, {{}, {"\u20AC"}}, ""}),
    [](const auto& info) { return info.param.name; });

// Filling up to kMaxPendingBytes keeps everything, and one more byte empties the buffer. Nothing
// remembers the discard, so the rest of the overlong line, "tail", comes out as an ordinary line.
TEST(LineAssemblyBound, OverlongPendingBytesAreDiscardedAndTheirTailComesThroughAlone) {
  std::string pending;
  EXPECT_TRUE(assemble_lines(pending, std::string(kMaxPendingBytes, 'a')).empty());
  EXPECT_EQ(pending.size(), kMaxPendingBytes) << "exactly the bound is kept";
  EXPECT_TRUE(assemble_lines(pending, "b").empty());
  EXPECT_TRUE(pending.empty()) << "one byte over the bound discards all";
  EXPECT_EQ(assemble_lines(pending, "tail\nok\n"), (Lines{"tail", "ok"}));
}

// The input is two bytes over the bound, but taking "x\n" first leaves exactly kMaxPendingBytes.
// Checking the bound before cutting lines would lose both.
TEST(LineAssemblyBound, BoundAppliesAfterCompleteLinesAreTaken) {
  std::string pending;
  const std::string big(kMaxPendingBytes, 'z');
  EXPECT_EQ(assemble_lines(pending, "x\n" + big), Lines{"x"});
  EXPECT_EQ(pending, big);
}

// `bytes` is the raw input, possibly ill-formed; `text` is the expected result in valid UTF-8.
struct Decode {
  const char* name;
  std::string bytes;
  std::string text;
};

// Test names carry the case; print only that.
void PrintTo(const Decode& c, std::ostream* os) { *os << c.name; }

class Utf8Lossy : public ::testing::TestWithParam<Decode> {};

// In TruncatedThreeByte, E2 82 is a good start of a three-byte character, so the pair becomes one
// U+FFFD and the x survives. In Surrogate, A0 may not follow ED, so each of the three bytes is
// replaced separately.
TEST_P(Utf8Lossy, ReplacesEachMaximalInvalidSubsequence) {
  EXPECT_EQ(decode_utf8_lossy(GetParam().bytes), GetParam().text);
}

// One U+FFFD per maximal subpart of an ill-formed sequence (Unicode's recommended practice).
INSTANTIATE_TEST_SUITE_P(
    Bytes, Utf8Lossy,
    ::testing::Values(Decode{"Valid", "a\u00e9\u20ac\U0001F600", "a\u00e9\u20ac\U0001F600"},
                      Decode{"LoneContinuation", "\x80", "\uFFFD"},
                      Decode{"Overlong", "\xC0\xAF", "\uFFFD\uFFFD"},
                      Decode{"TruncatedThreeByte", "\xE2\x82x", "\uFFFDx"},
                      Decode{"Surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
                      Decode{"AboveMax", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
                      Decode{"TruncatedAtEnd", "ok\xF0\x9F\x98", "ok\uFFFD"},
                      Decode{"InvalidLead", "\xF8z", "\uFFFDz"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::serial

#pragma once
// Line protocol forms on the device side: parsing the page's lines, formatting the device's
// answers, numbers and hex frames. Pure functions, no I/O; safe from any thread.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::sim {

// What a line from the page turned out to be.
enum class LineKind {
  kIgnored,    // console text, empty line, "#PING", "#BYE": nothing to answer
  kHello,      // "#HELLO" with any payload
  kRequest,    // "#KEYWORD id [args]" with a valid id
  kMalformed,  // starts with "#" but has no usable id
};

struct Line {
  LineKind kind = LineKind::kIgnored;
  std::string keyword;  // without "#", for requests
  std::uint32_t id = 0;
  std::string args;  // everything after the id and one blank; may be empty
};

// Splits one line (without terminator) into its kind and parts.
Line parse_line(std::string_view line);

// "#A id ok[ text]" / "#A id err[ text]".
std::string answer_line(std::uint32_t id, bool ok, std::string_view text);

// Shortest decimal text that reads back as the same number: no exponent, no trailing zeros,
// "0" for zero of either sign.
std::string shortest_decimal(double v);

// A JSON number that prints without ".0" when the value is integral.
nlohmann::json json_number(double v);

// Strict decimal number: optional sign, digits, optional fraction; nothing else.
std::optional<double> parse_decimal(std::string_view text);

// Strict unsigned decimal that fits in 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// Two lower-case hex digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Splits at single blanks: first word and the rest (rest empty when there is no blank).
std::pair<std::string_view, std::string_view> split_word(std::string_view text);

}  // namespace velmora::sim

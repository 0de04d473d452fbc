/*
 * Cuts lines into words and numbers and formats the replies. The number parsers take a field whole
 * or reject it, so trailing characters are never dropped silently. parse_line() peels off keyword
 * and id with split_word() and leaves the arguments as text.
 */
#include "device/protocol.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace velmora::sim {

// The views point into the caller's text, which must outlive them. A double blank yields an empty
// word: "#MODE  5" has an empty id and is malformed.
std::pair<std::string_view, std::string_view> split_word(std::string_view text) {
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos) return {text, {}};
  return {text.substr(0, blank), text.substr(blank + 1)};
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  // The largest 64-bit value has 20 digits. A 20-digit number above it passes here and fails in
  // from_chars with a range error.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_decimal(std::string_view text) {
  // from_chars also takes "inf", "nan" and exponents; the page never sends those.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  std::size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  // ".5" and "5." have a digit and pass; "-." and an empty text do not.
  if (digits == 0 || text.size() > 32) return std::nullopt;
  // from_chars accepts a leading minus but no plus.
  if (text.front() == '+') text.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

Line parse_line(std::string_view line) {
  Line out;
  if (line.empty() || line.front() != '#') return out;
  const auto [word, rest] = split_word(line.substr(1));
  if (word == "PING" || word == "BYE") return out;
  if (word == "HELLO") {
    out.kind = LineKind::kHello;
    out.args = std::string(rest);
    return out;
  }
  // Malformed is the assumption until the id proves valid, so the early returns below need no kind
  // of their own. "#MODE 70000 F" stays malformed but keeps its keyword.
  out.kind = LineKind::kMalformed;
  if (word.empty()) return out;
  out.keyword = std::string(word);
  const auto [id_text, args] = split_word(rest);
  const auto id = parse_unsigned(id_text);
  if (!id || *id > 65000) return out;
  out.kind = LineKind::kRequest;
  out.id = static_cast<std::uint32_t>(*id);
  out.args = std::string(args);
  return out;
}

std::string answer_line(std::uint32_t id, bool ok, std::string_view text) {
  std::string out = "#A " + std::to_string(id) + (ok ? " ok" : " err");
  if (!text.empty()) {
    out += ' ';
    out += text;
  }
  return out;
}

std::string shortest_decimal(double v) {
  // Negative zero compares equal to 0 and would otherwise print as "-0".
  if (v == 0 || !std::isfinite(v)) return "0";
  char buf[64];
  // Shortest round-trip form, then rewritten without exponent when one was chosen.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buf, end);
}

nlohmann::json json_number(double v) {
  // Below 9e15, which is under 2^53, whole doubles are exact and the cast cannot overflow. 20.0
  // becomes 20, while 0.5 stays a double.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9e15) {
    return static_cast<std::int64_t>(v);
  }
  return v;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace velmora::sim

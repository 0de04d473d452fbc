/*
 * Looks up one named value in the command's JSON and converts it strictly, throwing on whatever
 * does not fit. u32 narrows the result of u64, and optional_u64 tests for absence before it hands
 * over to u64. The JSON is held by reference and object returns a reference into it, so it must
 * outlive both.
 */
#include "shell/args.hpp"

#include <limits>

#include "shell/shell.hpp"

namespace velmora::shell {

namespace {

// A short form of the value that was given, for the error text.
std::string shown(const nlohmann::ordered_json& value) {
  // Non-ASCII text is escaped, so the cut below cannot split a UTF-8 character, and invalid UTF-8
  // is replaced instead of making dump throw.
  auto text = value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return text;
}

}  // namespace

void Args::fail(std::string_view name, std::string_view why) const {
  throw CommandError("invalid args `" + std::string(name) + "` for command `" + command_ +
                     "`: " + std::string(why));
}

const nlohmann::ordered_json& Args::required(std::string_view name) const {
  auto it = args_.find(name);
  // An explicit null counts as missing. find on JSON that is not an object gives end, so that case
  // lands here too.
  if (it == args_.end() || it->is_null()) fail(name, "missing required argument");
  return *it;
}

std::string Args::string(std::string_view name) const {
  const auto& value = required(name);
  if (!value.is_string()) fail(name, "expected a string, got " + shown(value));
  return value.get<std::string>();
}

std::uint64_t Args::u64(std::string_view name) const {
  const auto& value = required(name);
  // Unsigned values above the int64 maximum turn negative in this conversion and fall through to
  // the last return; a real negative such as -1 goes on to fail.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  if (!value.is_number_unsigned()) {
    // JSON from the page may carry whole numbers as floats (1e3); accept those that are exact.
    if (value.is_number_float()) {
      const double d = value.get<double>();
      // The range is tested before the cast because converting an out-of-range double is
      // undefined; NaN fails the comparisons as well. 1e3 gives 1000, while 1.5 truncates to 1,
      // differs and is refused.
      if (d >= 0 && d < 18446744073709551616.0 &&
          d == static_cast<double>(static_cast<std::uint64_t>(d)))
        return static_cast<std::uint64_t>(d);
    }
    fail(name, "expected an unsigned integer, got " + shown(value));
  }
  return value.get<std::uint64_t>();
}

std::uint32_t Args::u32(std::string_view name) const {
  const auto& value = required(name);
  const auto bad = [&] { fail(name, "expected an unsigned 32-bit integer, got " + shown(value)); };
  if (!value.is_number()) bad();
  std::uint64_t n = 0;
  // The error of u64 is replaced so that the text speaks of 32 bits.
  try {
    n = u64(name);
  } catch (const CommandError&) {
    bad();
  }
  // 4294967296 is refused here; the cast alone would wrap it to 0.
  if (n > std::numeric_limits<std::uint32_t>::max()) bad();
  return static_cast<std::uint32_t>(n);
}

std::optional<std::uint64_t> Args::optional_u64(std::string_view name) const {
  auto it = args_.find(name);
  if (it == args_.end() || it->is_null()) return std::nullopt;
  return u64(name);
}

const nlohmann::ordered_json& Args::object(std::string_view name) const {
  const auto& value = required(name);
  if (!value.is_object()) fail(name, "expected an object, got " + shown(value));
  return value;
}

}  // namespace velmora::shell

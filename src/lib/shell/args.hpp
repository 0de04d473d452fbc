#pragma once
// Checking of a command's named arguments. Pure; no I/O. Every failure throws CommandError whose
// text names the argument and the command, e.g.
//   invalid args `baud` for command `serial_open`: expected an unsigned 32-bit integer, got "fast"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {

class Args {
 public:
  Args(std::string_view command, const nlohmann::ordered_json& args)
      : command_(command), args_(args) {}

  std::string string(std::string_view name) const;
  std::uint32_t u32(std::string_view name) const;
  std::uint64_t u64(std::string_view name) const;
  // Absent or null gives nothing.
  std::optional<std::uint64_t> optional_u64(std::string_view name) const;
  // A required object (not checked further).
  const nlohmann::ordered_json& object(std::string_view name) const;

 private:
  const nlohmann::ordered_json& required(std::string_view name) const;
  [[noreturn]] void fail(std::string_view name, std::string_view why) const;
  std::string command_;
  const nlohmann::ordered_json& args_;
};

}  // namespace velmora::shell

/*
 * Joins its arguments into one line: "velmora", "0.1.0" and an empty description give "velmora
 * 0.1.0" plus the newline.
 */
#include "version.hpp"

namespace velmora {

std::string version_line(std::string_view program, std::string_view version,
                         std::string_view description) {
  std::string line = std::string(program) + " " + std::string(version);
  if (!description.empty()) line += " (git " + std::string(description) + ")";
  return line + "\n";
}

}  // namespace velmora

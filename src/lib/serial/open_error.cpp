/*
 * Decides whether a failed open means that the port is in use, and puts "busy: " before the
 * message if so. The error kind is tried first, then a lowered copy of the message is searched for
 * known phrases; the text returned keeps its original case.
 */
#include "serial/open_error.hpp"

#include <array>

namespace velmora::serial {

namespace {

constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";  // U+212A, lower case "k"

constexpr std::array<std::string_view, 5> kBusyMarks{"access is denied", "accesso negato", "busy",
                                                     "exclusive lock", "os error 5"};

}  // namespace

std::string lower_for_matching(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (utf8.substr(i, kKelvinSign.size()) == kKelvinSign) {
      out.push_back('k');
      // The loop's own increment skips the last byte, so the three-byte sign becomes one "k".
      i += kKelvinSign.size() - 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string map_open_error(PortErrorKind kind, std::string_view message,
                           bool access_denied_means_busy) {
  // Our own refusal names the path, which must not be read as a busy mark.
  if (kind == PortErrorKind::not_allowed) return std::string(message);
  bool busy = access_denied_means_busy && kind == PortErrorKind::permission_denied;
  if (!busy) {
    const std::string lowered = lower_for_matching(message);
    // The marks must be written in lower case, since they are compared with the lowered message.
    for (const auto mark : kBusyMarks) {
      if (lowered.find(mark) != std::string::npos) {
        busy = true;
        break;
      }
    }
  }
  return busy ? "busy: " + std::string(message) : std::string(message);
}

}  // namespace velmora::serial

#pragma once
// Command-line options of velmora-sim, including the fault injections used by tests. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::sim {

// The answer to the n-th request of a key ("MODE", or "OTA.DATA" for one "OTA" step) is
// dropped (delay_ms absent) or sent late.
struct AnswerFault {
  std::string key;
  unsigned nth = 0;
  std::optional<unsigned> delay_ms;
};

// Bounds of a flood line's length: room for "#L flood N " and some text, up to 1 MiB.
inline constexpr unsigned kMinFloodBytes = 32;
inline constexpr unsigned kMaxFloodBytes = 1u << 20;

struct Options {
  std::string pty;  // symlink to create; empty: no USB side
  int ws_port = 81;
  int http_port = 80;
  std::string bind = "127.0.0.1";
  std::string page;        // empty: the one found beside the program (main.cpp)
  unsigned baud = 460800;  // 0: unpaced
  std::string fw = "7g.4";
  std::string ota = "usb";
  double spectrum_hz = 20;
  std::size_t ota_chunk = 2048;
  unsigned learn_ms = 1600;
  unsigned reboot_ms = 2000;
  unsigned ota_idle_ms = 30000;
  unsigned status_ms = 1000;

  std::vector<AnswerFault> answer_faults;
  std::vector<std::pair<unsigned, unsigned>> crc_errors;  // first DATA number, how many in a row
  std::vector<std::pair<unsigned, std::size_t>> resyncs;  // DATA number, offset to ask for
  std::optional<unsigned> close_after_ms;
  unsigned close_count = 1;
  bool no_return = false;
  bool bad_json_once = false;
  bool learn_error = false;
  std::optional<unsigned> device_error_ms;
  std::string device_error_text;
  // Unasked "#L" lines of flood_bytes bytes for flood_seconds from each link's start; 0: none.
  unsigned flood_seconds = 0;
  std::size_t flood_bytes = 0;

  bool help = false;
  bool version = false;
};

// Parses argv[1..]; the error text names the option that was wrong.
std::variant<Options, std::string> parse_options(const std::vector<std::string_view>& args);

// Every option with its argument and meaning, for --help.
std::string help_text();

}  // namespace velmora::sim

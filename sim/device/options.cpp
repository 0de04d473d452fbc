/*
 * Turns command-line arguments into an Options value, or into a message naming the first argument
 * that cannot be used. One table holds each option's name, argument label, help text and setter,
 * and both parse_options and help_text walk it, so a new entry is parsed and documented together.
 * Setters convert and range-check their own text and return false to refuse it. Options are
 * applied in order: a repeated plain setting overwrites the earlier one, while the repeatable
 * faults append to lists.
 */
#include "device/options.hpp"

#include <functional>
#include <sstream>

#include "device/protocol.hpp"

namespace velmora::sim {
namespace {

struct OptionDef {
  std::string_view name;
  std::string_view arg;  // empty: a flag
  std::string_view help;
  // Returns false when the text is refused; parse_options then gives up and discards the partly
  // filled Options.
  std::function<bool(Options&, std::string_view)> set;
};

// Yields at least one part, even for empty text, so callers may read parts[0] before checking the
// size. The last part keeps any further commas: "500,a,b" with max_parts 2 gives "500" and "a,b",
// which lets an error text contain commas.
std::vector<std::string_view> split_commas(std::string_view text, std::size_t max_parts) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < max_parts) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) break;
    parts.push_back(text.substr(0, comma));
    text.remove_prefix(comma + 1);
  }
  parts.push_back(text);
  return parts;
}

// `out` is written only on success, so a default already in it survives a refusal. The limits are
// inclusive and tested before the narrowing cast.
bool to_unsigned(std::string_view text, unsigned& out, unsigned lo = 0, unsigned hi = 0xFFFFFFFFu) {
  const auto v = parse_unsigned(text);
  if (!v || *v < lo || *v > hi) return false;
  out = static_cast<unsigned>(*v);
  return true;
}

bool to_port(std::string_view text, int& out) {
  unsigned v = 0;
  if (!to_unsigned(text, v, 0, 65535)) return false;
  out = static_cast<int>(v);
  return true;
}

// The upper limit is 24 hours. Zero passes, so an option that needs a real interval must refuse it
// itself, as --status-ms does.
bool to_ms(std::string_view text, unsigned& out) { return to_unsigned(text, out, 0, 86400000); }

// Built once on first use; the order here is the order of the help text. Text setters assign first
// and then test for emptiness, which makes an empty value such as "--pty=" an error.
const std::vector<OptionDef>& option_defs() {
  static const std::vector<OptionDef> kDefs = {
      {"--pty", "LINK", "open a pseudo-terminal as the USB side; LINK becomes a symlink to it",
       [](Options& o, std::string_view v) { return !(o.pty = v).empty(); }},
      {"--ws-port", "N", "WebSocket line server port, 0 for any free port (default 81)",
       [](Options& o, std::string_view v) { return to_port(v, o.ws_port); }},
      {"--http-port", "N", "HTTP port for \"/\" and \"/wifi\", 0 for any free port (default 80)",
       [](Options& o, std::string_view v) { return to_port(v, o.http_port); }},
      {"--bind", "ADDR", "address both servers listen on (default 127.0.0.1)",
       [](Options& o, std::string_view v) { return !(o.bind = v).empty(); }},
      {"--page", "FILE",
       "document served at \"/\" (default: page/index.html beside the program, else the "
       "installed ../share/velmora-sim/index.html)",
       [](Options& o, std::string_view v) { return !(o.page = v).empty(); }},
      {"--baud", "N", "pace pty output like a UART at N baud, 0 unpaced (default 460800)",
       [](Options& o, std::string_view v) { return to_unsigned(v, o.baud, 0, 100000000); }},
      {"--fw", "TEXT", "firmware version reported in fw (default 7g.4)",
       [](Options& o, std::string_view v) { return !(o.fw = v).empty(); }},
      {"--ota", "TEXT", "value of ota in the device description (default usb)",
       [](Options& o, std::string_view v) {
         // Unlike the other text options, this one accepts an empty value.
         o.ota = v;
         return true;
       }},
      {"--spectrum-hz", "N", "spectrum frames per second while streaming (default 20)",
       [](Options& o, std::string_view v) {
         unsigned n = 0;
         if (!to_unsigned(v, n, 1, 200)) return false;
         o.spectrum_hz = n;
         return true;
       }},
      {"--ota-chunk", "N", "chunk size asked for in the BEGIN answer (default 2048)",
       [](Options& o, std::string_view v) {
         unsigned n = 0;
         if (!to_unsigned(v, n, 1, 65536)) return false;
         o.ota_chunk = n;
         return true;
       }},
      {"--learn-ms", "MS", "how long a learn runs (default 1600)",
       [](Options& o, std::string_view v) { return to_ms(v, o.learn_ms); }},
      {"--reboot-ms", "MS", "how long a restart stays silent (default 2000)",
       [](Options& o, std::string_view v) { return to_ms(v, o.reboot_ms); }},
      {"--ota-idle-ms", "MS", "cancel a transfer after this long without data (default 30000)",
       [](Options& o, std::string_view v) { return to_ms(v, o.ota_idle_ms); }},
      {"--status-ms", "MS", "interval of the uptime and load patches (default 1000)",
       [](Options& o, std::string_view v) { return to_ms(v, o.status_ms) && o.status_ms > 0; }},
      {"--drop-answer", "KEY,N",
       "fault: never answer the N-th request of KEY (a keyword such as MODE, or OTA.DATA for "
       "one OTA step); repeatable",
       [](Options& o, std::string_view v) {
         // Exactly two parts are required, but the key can be taken before that test because the
         // first part is present in any case.
         const auto p = split_commas(v, 2);
         AnswerFault f{std::string(p[0]), 0, std::nullopt};
         if (p.size() != 2 || f.key.empty() || !to_unsigned(p[1], f.nth, 1)) return false;
         // The delay stays unset, and FaultPlan reads that as dropping the answer.
         o.answer_faults.push_back(std::move(f));
         return true;
       }},
      {"--delay-answer", "KEY,N,MS",
       "fault: answer the N-th request of KEY only after MS; repeatable",
       [](Options& o, std::string_view v) {
         const auto p = split_commas(v, 3);
         AnswerFault f{std::string(p[0]), 0, std::nullopt};
         unsigned ms = 0;
         if (p.size() != 3 || f.key.empty() || !to_unsigned(p[1], f.nth, 1) || !to_ms(p[2], ms)) {
           return false;
         }
         // Having a delay at all is what separates this fault from a drop, so an MS of 0 still
         // means the answer is sent. "MODE,2,500" holds back the second MODE answer by 500 ms.
         f.delay_ms = ms;
         o.answer_faults.push_back(std::move(f));
         return true;
       }},
      {"--crc-error", "N[,COUNT]",
       "fault: answer \"crc\" to the N-th OTA DATA and the COUNT-1 after it (default 1); "
       "repeatable",
       [](Options& o, std::string_view v) {
         const auto p = split_commas(v, 2);
         // COUNT starts at 1 and is replaced only if given: "3" becomes the pair 3,1 and "3,2"
         // becomes 3,2. A count of 0 is refused because it would hit nothing.
         unsigned n = 0, count = 1;
         if (!to_unsigned(p[0], n, 1) || (p.size() == 2 && !to_unsigned(p[1], count, 1))) {
           return false;
         }
         o.crc_errors.emplace_back(n, count);
         return true;
       }},
      {"--resync", "N,OFFSET",
       "fault: answer the N-th OTA DATA with \"offset OFFSET\" and expect that offset next "
       "(never beyond what was received); repeatable",
       [](Options& o, std::string_view v) {
         const auto p = split_commas(v, 2);
         unsigned n = 0;
         // A missing OFFSET and an unreadable one both end as nullopt, so a single test refuses
         // either. The offset has no upper limit here, as the size of a transfer is not known
         // while parsing.
         const auto offset = p.size() == 2 ? parse_unsigned(p[1]) : std::nullopt;
         if (!offset || !to_unsigned(p[0], n, 1)) return false;
         o.resyncs.emplace_back(n, static_cast<std::size_t>(*offset));
         return true;
       }},
      {"--close-after", "MS[,COUNT]",
       "fault: close each of the first COUNT links (default 1) MS after it starts: a WebSocket "
       "connection from its opening, the USB side from its first hello (the pty is hung up and "
       "made anew at the same link)",
       [](Options& o, std::string_view v) {
         // COUNT goes straight into close_count, so leaving it out keeps the value already there.
         // MS is held in a local until both parts are accepted.
         const auto p = split_commas(v, 2);
         unsigned ms = 0;
         if (!to_ms(p[0], ms) || (p.size() == 2 && !to_unsigned(p[1], o.close_count, 1))) {
           return false;
         }
         o.close_after_ms = ms;
         return true;
       }},
      {"--no-return", "", "fault: stay silent for good after REBOOT",
       [](Options& o, std::string_view) { return o.no_return = true; }},
      {"--bad-json-once", "",
       "fault: the first status record sent is malformed JSON (a valid one follows)",
       [](Options& o, std::string_view) { return o.bad_json_once = true; }},
      {"--learn-error", "", "fault: every learn ends with learn \"err\"",
       [](Options& o, std::string_view) { return o.learn_error = true; }},
      {"--device-error", "MS,TEXT",
       "fault: send \"#A 0 err TEXT\" unasked MS after each link starts",
       [](Options& o, std::string_view v) {
         const auto p = split_commas(v, 2);
         unsigned ms = 0;
         // The text must not be empty, but it may contain commas, since only the first one splits.
         if (p.size() != 2 || !to_ms(p[0], ms) || p[1].empty()) return false;
         o.device_error_ms = ms;
         o.device_error_text = p[1];
         return true;
       }},
      {"--flood-log", "SECONDS,BYTES",
       "fault: for SECONDS from each link's start (a WebSocket connection from its opening, the "
       "USB side from its first hello) send unasked, numbered \"#L flood N ...\" lines of BYTES "
       "bytes, as fast as the link takes them (the USB side as --baud paces it); requests are "
       "still answered in between",
       [](Options& o, std::string_view v) {
         const auto p = split_commas(v, 2);
         unsigned bytes = 0;
         // Seconds are stored before the byte count is checked; a refusal afterwards does no harm,
         // because the whole Options is dropped with the error.
         if (p.size() != 2 || !to_unsigned(p[0], o.flood_seconds, 1, 3600) ||
             !to_unsigned(p[1], bytes, kMinFloodBytes, kMaxFloodBytes)) {
           return false;
         }
         o.flood_bytes = bytes;
         return true;
       }},
      {"--version", "", "print the version and exit",
       [](Options& o, std::string_view) { return o.version = true; }},
      {"--help", "", "print this help and exit",
       [](Options& o, std::string_view) { return o.help = true; }},
  };
  return kDefs;
}

}  // namespace

// Reads the arguments left to right and stops at the first error. --help and --version merely set
// a flag, so a bad option after them still yields the error message. No check is made across
// options.
std::variant<Options, std::string> parse_options(const std::vector<std::string_view>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    // Kept optional to tell "--ota=" (an empty value) from "--ota" (value in the next argument).
    std::optional<std::string_view> value;
    // Only the first '=' splits, so "--device-error=5,a=b" has the value "5,a=b".
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const OptionDef* def = nullptr;
    for (const auto& s : option_defs()) {
      if (s.name == name) def = &s;
    }
    // Words that are not options end up here too, as there are no positional arguments.
    if (def == nullptr) return "unknown option " + std::string(args[i]);
    if (def->arg.empty()) {
      if (value) return "option " + std::string(name) + " takes no value";
      // The result can be ignored: flag setters assign true and return it.
      def->set(o, {});
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size())
        return "option " + std::string(name) + " needs " + std::string(def->arg);
      // Advancing i consumes the next argument so the loop does not read it as an option. It is
      // taken whatever it looks like, even with leading dashes.
      value = args[++i];
    }
    if (!def->set(o, *value)) {
      return "bad value for " + std::string(name) + " " + std::string(def->arg) + ": " +
             std::string(*value);
    }
  }
  return o;
}

// Builds the text from the option table, with descriptions starting at column 28.
std::string help_text() {
  std::ostringstream out;
  out << "Usage: velmora-sim [options]\n"
         "The virtual Velmora device: the device's line protocol over a pseudo-terminal (USB) "
         "and a WebSocket server (WiFi), both on one device state.\n\nOptions:\n";
  for (const auto& s : option_defs()) {
    std::string head = "  " + std::string(s.name);
    if (!s.arg.empty()) head += " " + std::string(s.arg);
    out << head;
    // A 27-character head still gets one space before its description; from 28 on, the description
    // moves to the next line, indented to the same column.
    if (head.size() < 28) {
      out << std::string(28 - head.size(), ' ');
    } else {
      out << "\n" << std::string(28, ' ');
    }
    out << s.help << "\n";
  }
  return out.str();
}

}  // namespace velmora::sim

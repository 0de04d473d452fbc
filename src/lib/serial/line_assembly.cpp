#include "serial/line_assembly.hpp"

#include <cstdint>
#include <cstring>

namespace velmora::serial {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// Length of the well-formed sequence at `s[i]`, or 0 when it is ill-formed; `consumed` then says
// how many bytes form the maximal subpart to replace (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& consumed) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (in(b0, 0xC2, 0xDF)) {
    len = 2;
  } else if (b0 == 0xE0) {
    len = 3, lo = 0xA0;
  } else if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) {
    len = 3;
  } else if (b0 == 0xED) {
    len = 3, hi = 0x9F;
  } else if (b0 == 0xF0) {
    len = 4, lo = 0x90;
  } else if (in(b0, 0xF1, 0xF3)) {
    len = 4;
  } else if (b0 == 0xF4) {
    len = 4, hi = 0x8F;
  } else {
    consumed = 1;
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const bool ok =
        i + k < s.size() && (k == 1 ? in(static_cast<unsigned char>(s[i + k]), lo, hi)
                                    : in(static_cast<unsigned char>(s[i + k]), 0x80, 0xBF));
    if (!ok) {
      consumed = k;
      return 0;
    }
  }
  return len;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII, by far the common case, are copied whole.
    std::size_t j = i;
    while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
    out.append(bytes.substr(i, j - i));
    i = j;
    if (i == bytes.size()) break;
    std::size_t consumed = 0;
    if (const std::size_t len = sequence_length(bytes, i, consumed); len != 0) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      i += consumed;
    }
  }
  return out;
}

std::vector<std::string> assemble_lines(std::string& pending, std::string_view received) {
  std::vector<std::string> lines;
  // Only the new bytes can hold a line feed: the pending ones were searched before.
  std::size_t search_from = pending.size();
  pending.append(received);
  std::size_t start = 0;
  while (true) {
    const void* hit = std::memchr(pending.data() + search_from, '\n', pending.size() - search_from);
    if (hit == nullptr) break;
    const std::size_t end = static_cast<const char*>(hit) - pending.data() + 1;
    std::string line = decode_utf8_lossy(std::string_view(pending).substr(start, end - start));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    start = search_from = end;
  }
  pending.erase(0, start);
  if (pending.size() > kMaxPendingBytes) pending.clear();
  return lines;
}

}  // namespace velmora::serial

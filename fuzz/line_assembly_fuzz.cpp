// Line assembly over arbitrary read splits. The input's last byte says how many of the bytes
// before it are split codes; the rest, from the start, is the byte stream, cut into reads of
// those lengths (a final read takes what is left). Checked against a plain model: the stream cut
// at line feeds, where the pending bytes are dropped whenever they outgrow their bound.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "serial/line_assembly.hpp"

namespace {

using velmora::serial::assemble_lines;
using velmora::serial::decode_utf8_lossy;
using velmora::serial::kMaxPendingBytes;

// Well-formed UTF-8 by the Unicode table of well-formed byte sequences.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 1;
    } else if (b == 0xE0) {
      n = 2, lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      n = 2;
    } else if (b == 0xED) {
      n = 2, hi = 0x9F;
    } else if (b == 0xF0) {
      n = 3, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      n = 3;
    } else if (b == 0xF4) {
      n = 3, hi = 0x8F;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return false;
    }
    i += n + 1;
  }
  return true;
}

// A split code: small reads byte by byte, and a few big ones to cross the pending bound.
std::size_t read_length(std::uint8_t code) {
  if (code < 240) return code;
  return static_cast<std::size_t>(code - 239) * 1024;
}

// What one read must produce, by the plain model; `dropped` is set when the bound was hit.
std::vector<std::string> model_read(std::string& pending, std::string_view received,
                                    bool& dropped) {
  std::vector<std::string> lines;
  pending.append(received);
  std::size_t start = 0;
  for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
    auto line = decode_utf8_lossy(std::string_view(pending).substr(start, lf - start));
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
  }
  pending.erase(0, start);
  if (pending.size() > kMaxPendingBytes) {
    pending.clear();
    dropped = true;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size - 1);
  const std::size_t codes = std::min<std::size_t>(data[size - 1], input.size());
  const std::string_view stream = input.substr(0, input.size() - codes);
  const auto* code = data + stream.size();

  // Decoding alone: always well-formed, and well-formed text passes unchanged.
  const auto decoded = decode_utf8_lossy(stream);
  FUZZ_CHECK(valid_utf8(decoded), "decoded text is well-formed UTF-8");
  if (valid_utf8(stream)) FUZZ_CHECK(decoded == stream, "well-formed text decodes to itself");

  std::string pending, model_pending;
  std::vector<std::string> all_lines, model_lines;
  bool discarded = false;
  std::size_t at = 0;
  for (std::size_t k = 0; k <= codes && at <= stream.size(); ++k) {
    const std::size_t len =
        k < codes ? std::min(read_length(code[k]), stream.size() - at) : stream.size() - at;
    const auto read = stream.substr(at, len);
    at += len;
    auto lines = assemble_lines(pending, read);
    auto expected = model_read(model_pending, read, discarded);
    for (const auto& line : lines) {
      FUZZ_CHECK(!line.empty(), "no empty line");
      FUZZ_CHECK(line.find('\n') == std::string::npos, "no line feed inside a line");
      FUZZ_CHECK(line.back() != '\r', "no carriage return at a line's end");
      FUZZ_CHECK(valid_utf8(line), "lines are well-formed UTF-8");
    }
    FUZZ_CHECK(pending.size() <= kMaxPendingBytes, "pending stays within its bound");
    FUZZ_CHECK(pending.find('\n') == std::string::npos, "pending holds no line feed");
    FUZZ_CHECK(lines == expected, "lines of this read match the model");
    FUZZ_CHECK(pending == model_pending, "pending bytes match the model");
    all_lines.insert(all_lines.end(), lines.begin(), lines.end());
    if (k == codes) break;
  }

  // Where nothing was discarded, how the stream was split does not matter: the lines are those
  // of the stream read at once.
  if (!discarded) {
    std::string whole_pending, model_whole_pending;
    const auto whole = assemble_lines(whole_pending, stream);
    bool whole_discarded = false;
    model_read(model_whole_pending, stream, whole_discarded);
    if (!whole_discarded) {
      FUZZ_CHECK(whole == all_lines, "split reads give the lines of one read");
      FUZZ_CHECK(whole_pending == pending, "split reads leave the pending bytes of one read");
    }
  }
  return 0;
}

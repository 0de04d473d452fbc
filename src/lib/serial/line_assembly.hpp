#pragma once
// Cutting received bytes into text lines. Pure functions, no I/O; not thread-safe per `pending`.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::serial {

// Unterminated bytes kept from one read to the next; beyond this they are discarded. This is
// the native serial side's one line limit. The longest line the device sends is its "#I"
// description (about 650 bytes; a "#P" spectrum frame is 515), so a real line fits many times
// over, with room for the description to grow in later firmware; the bound is two of the reader's
// 4096-byte reads. What runs on this long without a line feed is noise (a wrong baud rate, a
// device printing binary), and dropping it keeps each reader's memory bounded.
inline constexpr std::size_t kMaxPendingBytes = 8192;

// Decodes UTF-8, putting U+FFFD in place of each maximal invalid subsequence (the Unicode
// recommended practice).
std::string decode_utf8_lossy(std::string_view bytes);

// Appends `received` to `pending` and takes out every line it completes, in order: decoded, with
// the carriage returns and line feeds at its end removed, empty ones dropped. What follows the
// last line feed stays in `pending`, unless it is over kMaxPendingBytes, when it is discarded.
std::vector<std::string> assemble_lines(std::string& pending, std::string_view received);

}  // namespace velmora::serial

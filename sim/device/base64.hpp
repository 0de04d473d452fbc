#pragma once
// Strict decoder of standard Base64 ("+" and "/", "=" padding, no line breaks). Pure.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::sim {

// The bytes, or nullopt when the text is not canonical Base64: a length that is not a multiple
// of four, a character outside the alphabet, padding anywhere but at the end, or non-zero bits
// left over in the last group.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace velmora::sim

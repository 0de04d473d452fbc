/*
 * Makes the random token, splices it into the script and compares what a request brings back with
 * it.
 */
#include "shell/bridge_token.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "shell/shell.hpp"

namespace velmora::shell {

std::string make_bridge_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so each round asks
  // only for the rest, starting at `filled`.
  while (filled < bytes.size()) {
    const auto n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ShellError(std::string("make the bridge's token: ") + std::strerror(errno));
    filled += static_cast<std::size_t>(n);
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const auto byte : bytes) {
    // The high half goes first: 0x3f becomes "3f".
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 0xf]);
  }
  return token;
}

// An empty `expected` matches nothing, not even an empty `given`.
bool same_token(std::string_view given, std::string_view expected) {
  // The length is no secret (always 64); the bytes are compared all the way.
  if (given.size() != expected.size() || expected.empty()) return false;
  // Gathers the differing bits of all positions; a bit once set stays set, so 0 at the end means
  // every pair was equal.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

std::string with_bridge_token(std::string_view script, std::string_view token) {
  // Only the first placeholder is replaced.
  const auto at = script.find(kBridgeTokenPlaceholder);
  if (at == std::string_view::npos)
    throw ShellError("the bridge script has no place for its token");
  std::string out(script.substr(0, at));
  out += token;
  out += script.substr(at + kBridgeTokenPlaceholder.size());
  return out;
}

}  // namespace velmora::shell

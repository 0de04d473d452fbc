#pragma once
// The bridge's token: a random text made once per run, put into the bridge script that only our
// own page gets, and required on every request. A document that has no bridge of its own (any
// other origin, whatever the navigation rules let through) cannot make a request that passes.

#include <string>
#include <string_view>

namespace velmora::shell {

// 32 bytes from the system's random source, as 64 lowercase hex digits. Throws ShellError when
// the source fails.
std::string make_bridge_token();

// Whether `given` is `expected`, in a time that does not depend on where they differ.
bool same_token(std::string_view given, std::string_view expected);

// The bridge script with `token` in place of its placeholder. Throws ShellError when the script
// has no placeholder (a bridge that would send no token could never be answered).
std::string with_bridge_token(std::string_view script, std::string_view token);

// What stands in the bridge script for the token until it is injected.
inline constexpr std::string_view kBridgeTokenPlaceholder = "@@VELMORA_BRIDGE_TOKEN@@";

}  // namespace velmora::shell

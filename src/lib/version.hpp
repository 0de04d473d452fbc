#pragma once
// The version of the programs (velmora, velmora-sim), fixed when they are built.

#include <string>
#include <string_view>

namespace velmora {

// The project's version, e.g. "0.1.0".
extern const char* const kVersion;
// What `git describe` said of the checkout the program was built from (e.g. "55e1d15-dirty"),
// or "" when it was built outside a checkout.
extern const char* const kGitDescription;

// The --version line: "PROGRAM VERSION", with " (git DESCRIPTION)" when the description is
// known, and a newline.
std::string version_line(std::string_view program, std::string_view version = kVersion,
                         std::string_view description = kGitDescription);

}  // namespace velmora

#pragma once
// The page's text for a port that could not be opened. Pure functions, no I/O.

#include <string>
#include <string_view>

#include "serial/port.hpp"

namespace velmora::serial {

// Whether the system's "permission denied" means "held by another program". True on Windows,
// where a port in use is refused as access denied; false on Linux, where it means the user may
// not open the port (not in the dialout group), and a held port fails with EBUSY instead.
#ifdef _WIN32
inline constexpr bool kAccessDeniedMeansBusy = true;
#else
inline constexpr bool kAccessDeniedMeansBusy = false;
#endif

// Lower case for matching: every character whose lower case is ASCII is lowered (A-Z, and the
// KELVIN SIGN to "k"); other characters are kept, as their lower case can never complete an ASCII
// substring (U+0130 lowers to "i" plus a combining dot, which is never followed by a letter we
// look for).
std::string lower_for_matching(std::string_view utf8);

// "busy: " and the message when the failure means the port is held by another program, otherwise
// the message unchanged (always for not_allowed, our own refusal).
std::string map_open_error(PortErrorKind kind, std::string_view message,
                           bool access_denied_means_busy = kAccessDeniedMeansBusy);

}  // namespace velmora::serial

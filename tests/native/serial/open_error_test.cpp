// The text of a failed open: which failures mean "held by another program".

#include "serial/open_error.hpp"

#include <gtest/gtest.h>

namespace velmora::serial {
namespace {

struct Case {
  const char* name;
  PortErrorKind kind;
  std::string message;
  // Decides the permission_denied cases: with true the text gains the "busy: " prefix, with false
  // "Permission denied" stays as it is.
  bool access_denied_means_busy;
  std::string text;
};

// Test names carry the case; print only that.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MapOpenError : public ::testing::TestWithParam<Case> {};

// A busy result is the original message behind "busy: ", with its case and language untouched.
TEST_P(MapOpenError, GivesThePageText) {
  const auto& c = GetParam();
  EXPECT_EQ(map_open_error(c.kind, c.message, c.access_denied_means_busy), c.text);
}

constexpr auto other = PortErrorKind::other;
constexpr auto denied = PortErrorKind::permission_denied;

INSTANTIATE_TEST_SUITE_P(
    Failures, MapOpenError,
    ::testing::Values(
        Case{"LinuxHeldPort", other, "Device or resource busy", false,
             "busy: Device or resource busy"},
        Case{"LinuxPermissionIsNotBusy", denied, "Permission denied", false, "Permission denied"},
        Case{"WindowsAccessDeniedKind", denied, "Zugriff verweigert", true,
             "busy: Zugriff verweigert"},
        Case{"AccessIsDeniedAnyCase", other, "ACCESS Is Denied.", false, "busy: ACCESS Is Denied."},
        Case{"Italian", other, "Accesso negato.", false, "busy: Accesso negato."},
        Case{"BusyInCapitals", other, "Port BUSY", false, "busy: Port BUSY"},
        Case{"ExclusiveLock", other, "could not get Exclusive Lock", false,
             "busy: could not get Exclusive Lock"},
        Case{"OsError5", other, "Os Error 5 (x)", false, "busy: Os Error 5 (x)"},
        Case{"KelvinSignLowersToK", other, "exclusive loc\u212A", false,
             "busy: exclusive loc\u212A"},
        Case{"DottedCapitalIDoesNotMatch", other, "access \u0130s denied", false,
             "access \u0130s denied"},
        Case{"Unchanged", other, "No such file or directory", false, "No such file or directory"},
        Case{"RefusalNamingABusyLookingPath", PortErrorKind::not_allowed,
             "not a serial port: /tmp/busy", false, "not a serial port: /tmp/busy"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::serial

#pragma once
// The control page as the real-application tests drive it: element texts, clicks, waits on an
// element's text, and the USB connect through the dialog. Blocking; each wait is bounded by
// Session::wait_until's deadline.

#include <string>

#include "webdriver.hpp"

namespace velmora::apptest {

// A JavaScript string literal of `text`, for splicing a value into a condition script.
std::string js(const std::string& text);

std::string text_of(Session& app, const std::string& id);
void click(Session& app, const std::string& id);
// Waits until the element's text is `wanted`.
bool shows(Session& app, const std::string& id, const std::string& wanted);

// Pseudo-terminals are not listed ports: once the dialog's own listing has filled the picker (or
// said there is nothing), the test lists `link` itself and selects it, as a listed port would be.
bool offer_port(Session& app, const std::string& link);
// offer_port, then "Connect via USB"; true once the header is green.
bool connect_usb(Session& app, const std::string& link);

}  // namespace velmora::apptest

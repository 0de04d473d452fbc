/*
 * Drives the page by running small scripts through the Session: actions pass values as script
 * arguments, while wait conditions splice them in as literals made by js().
 */
#include "control_page.hpp"

namespace velmora::apptest {

using nlohmann::json;

// JSON quoting escapes quotes and backslashes, so a"b becomes "a\"b" and cannot end the literal
// early.
std::string js(const std::string& text) { return json(text).dump(); }

std::string text_of(Session& app, const std::string& id) {
  return app.run("return document.getElementById(arguments[0]).textContent;", json::array({id}))
      .get<std::string>();
}

void click(Session& app, const std::string& id) {
  app.run("document.getElementById(arguments[0]).click(); return null;", json::array({id}));
}

bool shows(Session& app, const std::string& id, const std::string& wanted) {
  return app.wait_until("return document.getElementById(" + js(id) +
                        ").textContent === " + js(wanted) + ";");
}

bool offer_port(Session& app, const std::string& link) {
  // A link still listed from an earlier offer keeps this waiting, so a repeat offer succeeds only
  // after the picker has been refilled without it.
  if (!app.wait_until(
          "const s = document.getElementById('c_port'), m = document.getElementById('c_msg');"
          "return !document.getElementById('connect').hidden &&"
          "  ![...s.options].some((o) => o.value === " +
          js(link) + ") && (s.options.length > 0 || m.textContent !== '');")) {
    return false;
  }
  // click() does nothing on a disabled button, hence enabling c_usb here.
  app.run(
      "const s = document.getElementById('c_port');"
      "s.add(new Option(arguments[0], arguments[0])); s.value = arguments[0];"
      "document.getElementById('c_usb').disabled = false; return null;",
      json::array({link}));
  return true;
}

bool connect_usb(Session& app, const std::string& link) {
  if (!offer_port(app, link)) return false;
  click(app, "c_usb");
  return app.wait_until("return document.getElementById('dot').className === 'dot on';");
}

}  // namespace velmora::apptest

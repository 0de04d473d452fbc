#pragma once
// The one seam between the shell and a platform: each backend (gtk/ here) defines run_backend.

#include <string>
#include <vector>

#include "shell/core.hpp"

namespace velmora::shell {

// Creates the window of `config`, serves its assets on the app scheme, injects the bridge, feeds
// the page's requests to `core` and delivers its outbox, then runs the event loop on the calling
// thread until the window closes. Throws ShellError when any of that cannot be set up.
//
// The page's downloads (an <a download> of a blob: URL it made) are saved in the user's download
// folder (download_names.hpp) and reported once each with the event "download-done":
// {"name": <the name the page suggested>, "path": <absolute path of the saved file>}, or
// {"name": ..., "error": <the step that failed and why>}.
void run_backend(Core& core, const Config& config, const std::vector<std::string>& args);

// Whether this build accepts WebDriver automation (velmora-automation only).
bool automation_compiled_in();

// The page-side bridge (bridge.js), injected at document start.
std::string_view bridge_script();

}  // namespace velmora::shell

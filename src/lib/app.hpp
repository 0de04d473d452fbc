#pragma once
// The application's start-up: identity, the window "main", the embedded page and the permission
// set, handed to the desktop shell with its two modules, "websocket" and "serial".

#include "shell/shell.hpp"

namespace velmora {

// The start-up routine; main() only calls it. Runs on the main thread and returns when the
// window closes (exit status 0); at once with status 0 after printing the usage or the version
// when asked for; at once with status 2 after a one-line error and the usage on stderr when the
// command line (or VELMORA_GPU) is wrong (app_options.hpp). A start-up failure prints its text
// on stderr and ends the process at once with a failure status; it never returns then.
int run_app(int argc, char** argv);

// The values fixed when the program is built. Pure.
shell::Identity app_identity();
shell::WindowConfig main_window();
shell::PermissionSet main_permissions();
shell::AssetTable page_assets();
shell::Config app_config();

}  // namespace velmora

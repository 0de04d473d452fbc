#pragma once
// The application's start-up: identity, the window "main", the embedded page, the permission set
// and the commands of the serial service, handed to the desktop shell.

#include <nlohmann/json.hpp>
#include <string_view>

#include "shell/shell.hpp"

namespace velmora {

// The start-up routine; main() only calls it. Runs on the main thread and returns when the
// window closes (exit status 0), or at once with status 2 after a one-line error on stderr when
// the command line is wrong (app_options.hpp). A start-up failure prints its text on stderr and
// ends the process at once with a failure status; it never returns then.
int run_app(int argc, char** argv);

// The values fixed when the program is built. Pure.
shell::Identity app_identity();
shell::WindowConfig main_window();
shell::PermissionSet main_permissions();
shell::AssetTable page_assets();
shell::Config app_config();

// The one command handler: the four serial commands, arguments checked by name and type.
// Runs on the dispatch thread; throws shell::CommandError or serial::CommandFailure.
nlohmann::ordered_json handle_command(std::string_view command, const nlohmann::ordered_json& args,
                                      const shell::StateManager& states);

}  // namespace velmora

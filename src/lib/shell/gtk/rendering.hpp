#pragma once
// The facts behind the choice of drawing path, read once at start-up on the main thread. Cheap
// by design: a directory listing, a few symbolic links and environment variables; no GL or EGL
// context and no driver is loaded.

#include <filesystem>

#include "shell/render_choice.hpp"

namespace velmora::shell {

using EnvLookup = const char* (*)(const char* name);

// Render nodes from `root`/dev/dri/renderD*, their kernel drivers from
// `root`/sys/class/drm/<node>/device/driver, `root`/dev/nvidiactl, and the software GL forced by
// the environment. `root` is "/" except in tests.
GraphicsFacts probe_graphics(const std::filesystem::path& root, EnvLookup env);

}  // namespace velmora::shell

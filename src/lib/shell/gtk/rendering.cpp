#include "shell/gtk/rendering.hpp"

#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace velmora::shell {

GraphicsFacts probe_graphics(const std::filesystem::path& root, EnvLookup env) {
  namespace fs = std::filesystem;
  GraphicsFacts facts;
  std::error_code ec;
  // A missing directory is the common case without a GPU; every failure here reads as "none".
  for (fs::directory_iterator it(root / "dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!name.starts_with("renderD")) continue;
    RenderNode node;
    node.name = name;
    std::error_code link_ec;
    const auto driver = fs::read_symlink(root / "sys/class/drm" / name / "device/driver", link_ec);
    if (!link_ec) node.driver = driver.filename().string();
    // Without access (not in the "render" group) Mesa falls back to software.
    node.usable = ::access(it->path().c_str(), R_OK | W_OK) == 0;
    facts.render_nodes.push_back(std::move(node));
  }
  std::ranges::sort(facts.render_nodes, {}, &RenderNode::name);
  facts.nvidia_device = fs::exists(root / "dev/nvidiactl", ec);
  facts.software_gl = software_gl_from(env("LIBGL_ALWAYS_SOFTWARE"), env("GALLIUM_DRIVER"));
  return facts;
}

}  // namespace velmora::shell

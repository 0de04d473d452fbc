#include "shell/render_choice.hpp"

#include <algorithm>
#include <array>

namespace velmora::shell {

namespace {

// Kernel drivers that offer a render node without a GPU behind it.
constexpr std::array<std::string_view, 3> kSoftwareKernelDrivers = {"vgem", "vkms", "simpledrm"};

// Mesa's software rasterisers, as GALLIUM_DRIVER names them.
constexpr std::array<std::string_view, 3> kSoftwareGallium = {"llvmpipe", "softpipe", "swr"};

bool software_driver(std::string_view driver) {
  return std::ranges::find(kSoftwareKernelDrivers, driver) != kSoftwareKernelDrivers.end();
}

std::string describe(const RenderNode& node) {
  return "render node " + node.name + (node.driver.empty() ? "" : " (" + node.driver + ")");
}

}  // namespace

std::optional<GpuMode> parse_gpu_mode(std::string_view text) {
  if (text == "auto") return GpuMode::automatic;
  if (text == "on") return GpuMode::on;
  if (text == "off") return GpuMode::off;
  return std::nullopt;
}

RenderChoice choose_rendering(GpuMode mode, const GraphicsFacts& facts) {
  if (mode == GpuMode::on) return {true, "gpu=on requested"};
  if (mode == GpuMode::off) return {false, "gpu=off requested"};
  if (!facts.software_gl.empty()) return {false, facts.software_gl};
  for (const auto& node : facts.render_nodes)
    if (node.usable && !software_driver(node.driver)) return {true, describe(node)};
  if (facts.nvidia_device) return {true, "NVIDIA device"};
  if (facts.render_nodes.empty()) return {false, "no render node"};
  // Say why the first node does not count; the others are alike in most machines.
  const auto& node = facts.render_nodes.front();
  return {false, describe(node) + (node.usable ? " has no GPU" : " not accessible")};
}

std::string software_gl_from(const char* libgl_always_software, const char* gallium_driver) {
  // Mesa reads LIBGL_ALWAYS_SOFTWARE as a boolean: set and neither "0" nor "false".
  if (libgl_always_software && *libgl_always_software &&
      std::string_view(libgl_always_software) != "0" &&
      std::string_view(libgl_always_software) != "false")
    return std::string("LIBGL_ALWAYS_SOFTWARE=") + libgl_always_software;
  if (gallium_driver && std::ranges::find(kSoftwareGallium, std::string_view(gallium_driver)) !=
                            kSoftwareGallium.end())
    return std::string("GALLIUM_DRIVER=") + gallium_driver;
  return {};
}

}  // namespace velmora::shell

#pragma once
// How the web engine draws: composited on the GPU, or its non-composited path on the CPU. On a
// machine without a real GPU driver the composited path runs on a software GL stack (llvmpipe)
// and costs more CPU and memory than it saves, so the automatic choice turns it off there.
// Pure: no I/O; the backend gathers the facts once at start-up.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

enum class GpuMode { automatic, on, off };

// "auto", "on" or "off"; anything else gives nothing.
std::optional<GpuMode> parse_gpu_mode(std::string_view text);

// A DRM render node (/dev/dri/renderD*) as the system shows it.
struct RenderNode {
  std::string name;    // "renderD128"
  std::string driver;  // the kernel driver ("i915", "amdgpu", "vgem"); empty when unknown
  bool usable = true;  // this user may open it for reading and writing
  bool operator==(const RenderNode&) const = default;
};

// What the machine offers for GPU drawing, as far as it is cheap to learn without a GL context.
struct GraphicsFacts {
  std::vector<RenderNode> render_nodes;
  // /dev/nvidiactl: the proprietary NVIDIA driver, which may run without a render node.
  bool nvidia_device = false;
  // Set when the environment forces software GL, naming the variable and its value, e.g.
  // "LIBGL_ALWAYS_SOFTWARE=1" or "GALLIUM_DRIVER=llvmpipe".
  std::string software_gl;
};

struct RenderChoice {
  bool accelerated = false;  // GPU compositing on; off means the engine's non-composited path
  std::string reason;        // one short phrase for the log, e.g. "no render node"
  bool operator==(const RenderChoice&) const = default;
};

// The requested mode wins; "auto" turns compositing on only for a usable render node of a real
// GPU driver (or the NVIDIA device) and no software GL forced by the environment.
RenderChoice choose_rendering(GpuMode mode, const GraphicsFacts& facts);

// The software GL forced by an environment, from the values of LIBGL_ALWAYS_SOFTWARE and
// GALLIUM_DRIVER (null when unset); empty when none is. See GraphicsFacts::software_gl.
std::string software_gl_from(const char* libgl_always_software, const char* gallium_driver);

}  // namespace velmora::shell

// The choice of drawing path: the decision as a table, the software GL that the environment
// forces, and the start-up probe on small fake /dev and /sys trees.

#include "shell/render_choice.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "shell/gtk/rendering.hpp"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

// Words match whole, without trimming or folding case: `auto ` and `On` give an empty optional
// rather than a default mode.
TEST(GpuMode, ParsesTheThreeWordsOnly) {
  EXPECT_EQ(parse_gpu_mode("auto"), GpuMode::automatic);
  EXPECT_EQ(parse_gpu_mode("on"), GpuMode::on);
  EXPECT_EQ(parse_gpu_mode("off"), GpuMode::off);
  for (const char* bad : {"", "On", "1", "true", "auto ", "always"})
    EXPECT_EQ(parse_gpu_mode(bad), std::nullopt) << bad;
}

// One row of the decision table. The facts are given in the order render nodes, NVIDIA device
// present, software GL setting; the expected choice is whether to use the GPU, then the reason.
struct Case {
  const char* name;
  GpuMode mode;
  GraphicsFacts facts;
  RenderChoice expected;
};

// GoogleTest finds this by argument lookup when it prints a parameter; without it a failing row
// would show up as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ChooseRendering : public ::testing::TestWithParam<Case> {};

TEST_P(ChooseRendering, PicksThePathAndSaysWhy) {
  EXPECT_EQ(choose_rendering(GetParam().mode, GetParam().facts), GetParam().expected);
}

// The fields are node name, kernel driver and whether this user can open it. The first three share
// one name, so a different outcome can come only from the driver or the access flag.
const RenderNode kIntel{"renderD128", "i915", true};
const RenderNode kVgem{"renderD128", "vgem", true};
const RenderNode kLockedIntel{"renderD128", "i915", false};
const RenderNode kUnknownDriver{"renderD129", "", true};

// The rows fix the precedence. An explicit on or off wins over what was found; in automatic mode a
// software GL setting wins over a present GPU; then one usable node with a real driver is enough,
// even behind a `vgem` one, and an NVIDIA device counts without any node. The name function must
// give unique names of letters and digits, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Machines, ChooseRendering,
    ::testing::Values(
        Case{"NoGpuAuto", GpuMode::automatic, {}, {false, "no render node"}},
        Case{"NoGpuForcedOn", GpuMode::on, {}, {true, "gpu=on requested"}},
        Case{"GpuForcedOff", GpuMode::off, {{kIntel}, false, ""}, {false, "gpu=off requested"}},
        Case{"GpuAuto",
             GpuMode::automatic,
             {{kIntel}, false, ""},
             {true, "render node renderD128 (i915)"}},
        Case{"UnknownDriverCountsAsGpu",
             GpuMode::automatic,
             {{kUnknownDriver}, false, ""},
             {true, "render node renderD129"}},
        Case{"SoftwareKernelDriver",
             GpuMode::automatic,
             {{kVgem}, false, ""},
             {false, "render node renderD128 (vgem) has no GPU"}},
        Case{"NodeNotAccessible",
             GpuMode::automatic,
             {{kLockedIntel}, false, ""},
             {false, "render node renderD128 (i915) not accessible"}},
        Case{"SecondNodeIsTheGpu",
             GpuMode::automatic,
             {{kVgem, {"renderD129", "amdgpu", true}}, false, ""},
             {true, "render node renderD129 (amdgpu)"}},
        Case{"NvidiaWithoutNode", GpuMode::automatic, {{}, true, ""}, {true, "NVIDIA device"}},
        Case{"SoftwareGlForcedBeatsTheGpu",
             GpuMode::automatic,
             {{kIntel}, true, "LIBGL_ALWAYS_SOFTWARE=1"},
             {false, "LIBGL_ALWAYS_SOFTWARE=1"}},
        Case{"ForcedOnBeatsSoftwareGl",
             GpuMode::on,
             {{}, false, "GALLIUM_DRIVER=llvmpipe"},
             {true, "gpu=on requested"}}),
    [](const auto& info) { return info.param.name; });

// `0`, `false` and the empty string count as not set, so `0` with `llvmpipe` falls through to the
// second variable. When both would apply, as with `true` and `iris`, the first is reported, with
// its value as written.
TEST(SoftwareGlFrom, ReadsMesasVariablesAsMesaDoes) {
  struct {
    const char* always_software;
    const char* gallium;
    std::string expected;
  } const cases[] = {
      {nullptr, nullptr, ""},
      {"1", nullptr, "LIBGL_ALWAYS_SOFTWARE=1"},
      {"true", "iris", "LIBGL_ALWAYS_SOFTWARE=true"},
      {"0", nullptr, ""},
      {"false", nullptr, ""},
      {"", nullptr, ""},
      {nullptr, "llvmpipe", "GALLIUM_DRIVER=llvmpipe"},
      {nullptr, "softpipe", "GALLIUM_DRIVER=softpipe"},
      {"0", "llvmpipe", "GALLIUM_DRIVER=llvmpipe"},
      {nullptr, "radeonsi", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(software_gl_from(c.always_software, c.gallium), c.expected)
        << (c.always_software ? c.always_software : "(unset)") << " / "
        << (c.gallium ? c.gallium : "(unset)");
}

// A throw-away root holding just the files the probe reads.
class FakeRoot {
 public:
  FakeRoot() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/velmora-render-root-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  // remove_all deletes symbolic links themselves and does not follow them, so the driver links
  // cannot lead it out of the tree.
  ~FakeRoot() { fs::remove_all(root_); }
  const fs::path& path() const { return root_; }

  // Makes the device file and, when a driver is given, the sysfs link that names it. May be called
  // repeatedly, as existing directories are no error.
  void node(const std::string& name, const std::string& driver) {
    fs::create_directories(root_ / "dev/dri");
    std::ofstream(root_ / "dev/dri" / name).put('\0');
    // With no link at all the probe has to report the node with an empty driver name.
    if (driver.empty()) return;
    const auto device = root_ / "sys/class/drm" / name / "device";
    fs::create_directories(device);
    // Four steps up from the `device` folder is `sys`, so `i915` gives `sys/bus/pci/drivers/i915`.
    // That target is never created: the name has to come from the link's text, not from following
    // it.
    fs::create_directory_symlink("../../../../bus/pci/drivers/" + driver, device / "driver");
  }
  void file(const std::string& relative) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative).put('\0');
  }

 private:
  fs::path root_;
};

// Takes the place of the environment lookup with every variable unset, so the variables of the
// machine running the tests have no influence.
const char* no_env(const char*) { return nullptr; }

const char* llvmpipe_env(const char* name) {
  // The view makes this a comparison of text; comparing the two pointers would not be reliable.
  return std::string_view(name) == "GALLIUM_DRIVER" ? "llvmpipe" : nullptr;
}

TEST(ProbeGraphics, AnEmptyMachineHasNothing) {
  FakeRoot root;
  // The root has neither `dev` nor `sys`, so missing directories must read as no devices and not
  // as an error.
  EXPECT_EQ(probe_graphics(root.path(), no_env).render_nodes, std::vector<RenderNode>{});
  EXPECT_FALSE(probe_graphics(root.path(), no_env).nvidia_device);
}

TEST(ProbeGraphics, ReadsRenderNodesTheirDriversAndTheNvidiaDevice) {
  FakeRoot root;
  // Added out of order on purpose: the expected list is sorted by name, whatever order the
  // directory listing gives.
  root.node("renderD129", "vgem");
  root.node("renderD128", "i915");
  root.node("renderD130", "");
  root.node("card0", "i915");  // a display node, not a render node
  root.file("dev/nvidiactl");
  const auto facts = probe_graphics(root.path(), no_env);
  EXPECT_EQ(facts.render_nodes, (std::vector<RenderNode>{{"renderD128", "i915", true},
                                                         {"renderD129", "vgem", true},
                                                         {"renderD130", "", true}}));
  EXPECT_TRUE(facts.nvidia_device);
  EXPECT_EQ(facts.software_gl, "");
}

TEST(ProbeGraphics, TakesTheEnvironmentsSoftwareGl) {
  FakeRoot root;
  root.node("renderD128", "amdgpu");
  EXPECT_EQ(probe_graphics(root.path(), llvmpipe_env).software_gl, "GALLIUM_DRIVER=llvmpipe");
}

TEST(ProbeGraphics, ANodeThisUserCannotOpenIsNotUsable) {
  // Root passes the permission check even on a file with mode 000, so the node would count as
  // usable.
  if (::geteuid() == 0) GTEST_SKIP() << "root may open any file";
  FakeRoot root;
  root.node("renderD128", "i915");
  // Taking all rights from the file does not hinder the clean-up, because deleting a file needs
  // rights on its directory.
  fs::permissions(root.path() / "dev/dri/renderD128", fs::perms::none);
  const auto facts = probe_graphics(root.path(), no_env);
  // Asserted, not just expected: the next line indexes the first node and must not run on an empty
  // list. The locked node is still listed, so that the choice can give its reason.
  ASSERT_EQ(facts.render_nodes.size(), 1u);
  EXPECT_FALSE(facts.render_nodes[0].usable);
}

}  // namespace
}  // namespace velmora::shell

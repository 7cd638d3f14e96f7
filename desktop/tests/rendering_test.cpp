/*
 * Tests the choice between hardware and software rendering. classify_rendering is checked against
 * a table of render-node drivers and Mesa software settings, and render_node_drivers against a
 * copy of the sysfs layout built in a temporary folder. The table gives software when there is no
 * node, only virtual nodes, or a setting that asks for software, and hardware otherwise.
 */
#include "rendering.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace quillet::desktop {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* what;
  std::vector<std::string> drivers;
  // nullopt means the variable is unset, which differs from set but empty; the table treats both
  // as not asking for software.
  std::optional<std::string_view> libgl_always_software;
  Rendering expect;
};

// vgem and vkms don't count as a GPU but an unknown driver does; 1 and True ask for software,
// while false, 0 and empty don't.
const Case kCases[] = {
    {"no render node", {}, std::nullopt, Rendering::kSoftware},
    {"a GPU", {"i915"}, std::nullopt, Rendering::kHardware},
    {"virtual nodes only", {"vgem", "vkms"}, std::nullopt, Rendering::kSoftware},
    {"a GPU beside a virtual node", {"vgem", "amdgpu"}, std::nullopt, Rendering::kHardware},
    {"a node of unknown driver", {"unknown"}, std::nullopt, Rendering::kHardware},
    {"Mesa told to use software", {"i915"}, "1", Rendering::kSoftware},
    {"Mesa told so in words", {"nouveau"}, "True", Rendering::kSoftware},
    {"Mesa told not to", {"i915"}, "false", Rendering::kHardware},
    {"Mesa told not to with 0", {"i915"}, "0", Rendering::kHardware},
    {"Mesa's variable set empty", {"i915"}, "", Rendering::kHardware},
};

TEST(Rendering, ClassifiesPerTable) {
  for (const Case& c : kCases) EXPECT_EQ(classify_rendering(c.drivers, c.libgl_always_software), c.expect) << c.what;
}

// A copy of the sysfs layout: renderD* and card* entries whose device/driver
// links name the kernel driver.
class RenderNodesTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quillet-drm-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Builds class/<name>/device/driver as a symlink to drivers/<driver>, the link whose target
  // names the driver.
  void node(const std::string& name, const std::string& driver) {
    fs::create_directories(dir / "drivers" / driver);
    fs::create_directories(dir / "class" / name / "device");
    fs::create_directory_symlink(dir / "drivers" / driver, dir / "class" / name / "device" / "driver");
  }

  fs::path dir;
};

TEST_F(RenderNodesTest, ReadsTheDriverOfEachRenderNodeOnly) {
  node("card0", "simpledrm");
  node("renderD128", "vgem");
  node("renderD129", "amdgpu");
  // A render node without a driver link is reported as unknown, and card0 is left out because only
  // render nodes count.
  fs::create_directories(dir / "class" / "renderD130" / "device");  // no driver bound
  std::vector<std::string> drivers = render_node_drivers(dir / "class");
  // Sorted because directory order isn't fixed.
  std::sort(drivers.begin(), drivers.end());
  EXPECT_EQ(drivers, (std::vector<std::string>{"amdgpu", "unknown", "vgem"}));
}

TEST_F(RenderNodesTest, MissingClassFolderHasNoNodes) {
  // A missing folder gives an empty list, not an error.
  EXPECT_EQ(render_node_drivers(dir / "absent"), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillet::desktop

#include "rendering.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace quillet::desktop {

namespace {

// Render nodes that exist without a GPU behind them.
constexpr std::array<std::string_view, 2> kVirtualDrivers = {"vgem", "vkms"};

// Mesa's reading of a boolean variable: anything but a false word is true.
bool mesa_true(std::string_view value) {
  std::string v(value);
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  return !(v.empty() || v == "0" || v == "n" || v == "no" || v == "f" || v == "false");
}

}  // namespace

std::vector<std::string> render_node_drivers(const std::string& drm_class_dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> drivers;
  std::error_code ec;
  for (fs::directory_iterator it(drm_class_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with("renderD")) continue;
    fs::path driver = fs::read_symlink(it->path() / "device" / "driver", ec);
    // A node whose driver cannot be told is counted as a GPU: accelerating on
    // one costs less than a GPU left unused.
    drivers.push_back(ec ? std::string("unknown") : driver.filename().string());
    ec.clear();
  }
  return drivers;
}

Rendering classify_rendering(const std::vector<std::string>& drivers,
                             std::optional<std::string_view> libgl_always_software) {
  if (libgl_always_software && mesa_true(*libgl_always_software)) return Rendering::kSoftware;
  for (const std::string& driver : drivers)
    if (std::find(kVirtualDrivers.begin(), kVirtualDrivers.end(), driver) == kVirtualDrivers.end())
      return Rendering::kHardware;
  return Rendering::kSoftware;
}

Rendering probe_rendering() {
  const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  return classify_rendering(render_node_drivers("/sys/class/drm"),
                            forced ? std::optional<std::string_view>(forced) : std::nullopt);
}

}  // namespace quillet::desktop

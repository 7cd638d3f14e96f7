#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::desktop {

// Whether this machine draws with a GPU. On software GL (Mesa's llvmpipe) a
// composited page costs the engine more memory and start-up time than it
// saves, so the shell accelerates only on hardware.
enum class Rendering { kHardware, kSoftware };

// Kernel drivers of the DRM render nodes listed in `drm_class_dir`
// (renderD*/device/driver links under /sys/class/drm).
std::vector<std::string> render_node_drivers(const std::string& drm_class_dir);

// Hardware when a render node belongs to a GPU driver. Software without one,
// when the only nodes are virtual (vgem, vkms), or when Mesa is told to render
// in software (`libgl_always_software`, the value of LIBGL_ALWAYS_SOFTWARE).
Rendering classify_rendering(const std::vector<std::string>& drivers,
                             std::optional<std::string_view> libgl_always_software);

// What this machine offers.
Rendering probe_rendering();

}  // namespace quillet::desktop

#pragma once

// How the Linux shell sets up GTK and WebKit for one window over one page
// that stays open for hours.

#include <webkit2/webkit2.h>

#include "rendering.h"

namespace quillet::desktop {

// gtk_init for this machine's rendering. False when there is no display.
bool init_toolkit(Rendering rendering);

// The environment for programs this process starts other than the engine's
// (transfer full): without what init_toolkit set for the engine alone.
char** environment_for_other_programs();

// The engine with its website data in these folders (transfer full).
WebKitWebContext* new_web_context(const char* data_dir, const char* cache_dir);

// The view's settings for this machine's rendering.
void configure_view(WebKitSettings* settings, Rendering rendering);

}  // namespace quillet::desktop

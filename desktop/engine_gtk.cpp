#include "engine_gtk.h"

#include <EGL/egl.h>

#include <optional>
#include <string>

namespace quillet::desktop {

namespace {

// Sets an environment variable for the life of the object, then puts back
// what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = g_getenv(name)) old_ = old;
    g_setenv(name, value, TRUE);
  }
  ~ScopedEnv() {
    if (old_)
      g_setenv(name_, old_->c_str(), TRUE);
    else
      g_unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Caches go well before the machine runs short; the page is never killed, as
// it may hold edits not yet synchronised.
WebKitMemoryPressureSettings* memory_pressure(guint limit_mib) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limit_mib);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  return settings;
}

// What GDK_GL was before this process set it for the engine, if it did.
std::optional<std::optional<std::string>> gdk_gl_before;

}  // namespace

// On software rendering this process draws nothing with GL: the web process
// paints into shared memory and GTK copies that to the window. Yet GDK probes
// GLX visuals when it opens the display, and WebKit opens an EGL display when
// it starts the web process; either loads Mesa's software rasteriser and LLVM
// into this process (about 20 MiB, and a slower start). GDK leaves GL alone
// when GDK_GL says so at start-up; glvnd reads its vendor list once per
// process, so starting it with an empty list keeps EGL out for good. The
// vendor list is put back at once, as the web process cannot run without EGL;
// GDK_GL stays for the engine's processes, whose GTK would otherwise set up
// the GL driver a second time there for nothing.
bool init_toolkit(Rendering rendering) {
  if (rendering == Rendering::kHardware) return gtk_init_check(nullptr, nullptr);
  const char* before = g_getenv("GDK_GL");
  gdk_gl_before = before ? std::optional<std::string>(before) : std::nullopt;
  g_setenv("GDK_GL", "disable", TRUE);
  ScopedEnv no_egl_vendors("__EGL_VENDOR_LIBRARY_FILENAMES", "");
  eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  return gtk_init_check(nullptr, nullptr);
}

char** environment_for_other_programs() {
  char** env = g_get_environ();
  if (!gdk_gl_before) return env;
  if (*gdk_gl_before) return g_environ_setenv(env, "GDK_GL", (*gdk_gl_before)->c_str(), TRUE);
  return g_environ_unsetenv(env, "GDK_GL");
}

WebKitWebContext* new_web_context(const char* data_dir, const char* cache_dir) {
  // The IndexedDB of a large collection lives in the network process.
  g_autoptr(WebKitMemoryPressureSettings) network = memory_pressure(512);
  webkit_website_data_manager_set_memory_pressure_settings(network);
  g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_autoptr(WebKitMemoryPressureSettings) web = memory_pressure(1024);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", web, nullptr));
  // Every resource comes from the executable: nothing is worth keeping in a
  // memory cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void configure_view(WebKitSettings* settings, Rendering rendering) {
  // Software compositing paints each frame twice (layers, then the window) and
  // holds a GL context and its buffers in the web process.
  if (rendering == Rendering::kSoftware)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page never navigates away, and uses no media, WebGL or Web Audio.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
}

}  // namespace quillet::desktop

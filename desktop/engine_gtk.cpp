#include "engine_gtk.h"

#include <EGL/egl.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet::desktop {

namespace {

constexpr const char* kEglVendors = "__EGL_VENDOR_LIBRARY_FILENAMES";
constexpr const char* kNoGlVendorLibrary = "libquillet-egl-none.so";

// Variables this process changed for the engine's processes, with what they
// held before (nullopt: unset), so other programs it starts get them back.
std::vector<std::pair<std::string, std::optional<std::string>>> overridden;

void override_env(const char* name, const char* value) {
  const char* before = g_getenv(name);
  overridden.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
  g_setenv(name, value, TRUE);
}

void restore_env(const char* name) {
  for (auto it = overridden.begin(); it != overridden.end(); ++it) {
    if (it->first != name) continue;
    if (it->second)
      g_setenv(name, it->second->c_str(), TRUE);
    else
      g_unsetenv(name);
    overridden.erase(it);
    return;
  }
}

// The no-GL vendor installed with this program: in lib/quillet/egl beside
// bin/, or next to the executable in the build.
std::optional<std::string> no_gl_vendor_library() {
  g_autofree char* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return std::nullopt;
  g_autofree char* dir = g_path_get_dirname(exe);
  for (const char* relative : {"../lib/quillet/egl", "."}) {
    g_autofree char* path = g_build_filename(dir, relative, kNoGlVendorLibrary, nullptr);
    g_autofree char* canonical = g_canonicalize_filename(path, nullptr);
    if (g_file_test(canonical, G_FILE_TEST_IS_REGULAR)) return std::string(canonical);
  }
  return std::nullopt;
}

// glvnd takes vendors from description files only; this one is written to
// the runtime folder, as the library's path is known only once installed.
std::optional<std::string> write_no_gl_vendor_file(const std::string& library) {
  std::string escaped;
  for (char c : library) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  std::string json = R"({"file_format_version": "1.0.0", "ICD": {"library_path": ")" + escaped + "\"}}\n";
  g_autofree char* path = g_build_filename(g_get_user_runtime_dir(), "quillet-egl-vendor.json", nullptr);
  // The variable holding it is a list separated by colons.
  if (std::string_view(path).find(':') != std::string_view::npos) return std::nullopt;
  if (!g_file_set_contents(path, json.c_str(), static_cast<gssize>(json.size()), nullptr)) return std::nullopt;
  return std::string(path);
}

// Caches go well before the machine runs short; the page is never killed, as
// it may hold edits not yet synchronised.
WebKitMemoryPressureSettings* memory_pressure(guint limit_mib) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limit_mib);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  return settings;
}

}  // namespace

// On software rendering nothing draws with GL: the web process paints into
// shared memory and GTK copies that to the window. Yet GDK probes GLX visuals
// when it opens the display, and WebKit opens an EGL display in every
// process that starts an engine or a page; each loads Mesa's software
// rasteriser and LLVM (about 50 MiB, and a slower start). GDK leaves GL alone
// when GDK_GL says so at start-up, here and in the engine's processes. glvnd
// reads its vendor list once per process: this one starts it with none, and
// the engine's processes get the vendor without GL, or Mesa when that vendor
// is not installed, as the web process cannot run without an EGL display.
bool init_toolkit(Rendering rendering) {
  if (rendering == Rendering::kHardware) return gtk_init_check(nullptr, nullptr);
  override_env("GDK_GL", "disable");
  override_env(kEglVendors, "");
  eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  const bool ok = gtk_init_check(nullptr, nullptr);
  std::optional<std::string> vendor_file;
  if (auto library = no_gl_vendor_library()) vendor_file = write_no_gl_vendor_file(*library);
  if (vendor_file)
    g_setenv(kEglVendors, vendor_file->c_str(), TRUE);
  else
    restore_env(kEglVendors);
  return ok;
}

char** environment_for_other_programs() {
  char** env = g_get_environ();
  for (const auto& [name, before] : overridden)
    env = before ? g_environ_setenv(env, name.c_str(), before->c_str(), TRUE) : g_environ_unsetenv(env, name.c_str());
  return env;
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

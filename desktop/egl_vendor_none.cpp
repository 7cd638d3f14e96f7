// An EGL vendor for glvnd whose displays offer no configs, so no GL context
// or surface can ever be made on them.
//
// WebKit's web process opens an EGL display at start and gives up without
// one, even when it paints in software and never makes a GL context. On a
// machine without a GPU, Mesa answers that by loading its software
// rasteriser and LLVM: about 50 MiB and a tenth of a second of start-up
// spent on a driver nothing draws with. The shell hands the engine this
// vendor instead on such machines (engine_gtk.cpp).

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glvnd/libeglabi.h>

#include <cstring>

namespace {

int display_token;  // the one display, whatever native display is asked for
thread_local EGLint last_error = EGL_SUCCESS;

EGLBoolean fail(EGLint error) {
  last_error = error;
  return EGL_FALSE;
}

EGLDisplay get_platform_display(EGLenum, void*, const EGLAttrib*) { return &display_token; }

EGLBoolean supports_api(EGLenum api) { return api == EGL_OPENGL_ES_API || api == EGL_OPENGL_API; }

const char* vendor_string(int name) {
  // The platforms the engine may ask for; each gets the same empty display.
  return name == __EGL_VENDOR_STRING_PLATFORM_EXTENSIONS
             ? "EGL_EXT_platform_base EGL_KHR_platform_x11 EGL_EXT_platform_x11 EGL_KHR_platform_wayland "
               "EGL_EXT_platform_wayland EGL_KHR_platform_gbm EGL_MESA_platform_gbm EGL_MESA_platform_surfaceless "
               "EGL_EXT_platform_device"
             : nullptr;
}

EGLBoolean initialize(EGLDisplay dpy, EGLint* major, EGLint* minor) {
  if (dpy != &display_token) return fail(EGL_BAD_DISPLAY);
  if (major) *major = 1;
  if (minor) *minor = 5;
  return EGL_TRUE;
}

EGLBoolean terminate(EGLDisplay dpy) { return dpy == &display_token ? EGL_TRUE : fail(EGL_BAD_DISPLAY); }

const char* query_string(EGLDisplay dpy, EGLint name) {
  if (dpy == EGL_NO_DISPLAY && name == EGL_EXTENSIONS) return "";
  if (dpy != &display_token) {
    fail(EGL_BAD_DISPLAY);
    return nullptr;
  }
  switch (name) {
    case EGL_VENDOR: return "quillet (no GL)";
    case EGL_VERSION: return "1.5";
    case EGL_EXTENSIONS: return "";
    case EGL_CLIENT_APIS: return "OpenGL OpenGL_ES";
  }
  fail(EGL_BAD_PARAMETER);
  return nullptr;
}

EGLint get_error() {
  EGLint error = last_error;
  last_error = EGL_SUCCESS;
  return error;
}

EGLBoolean no_configs(EGLDisplay dpy, const EGLint*, EGLConfig*, EGLint, EGLint* count) {
  if (dpy != &display_token) return fail(EGL_BAD_DISPLAY);
  if (!count) return fail(EGL_BAD_PARAMETER);
  *count = 0;
  return EGL_TRUE;
}

EGLBoolean get_configs(EGLDisplay dpy, EGLConfig* configs, EGLint size, EGLint* count) {
  return no_configs(dpy, nullptr, configs, size, count);
}

EGLContext create_context(EGLDisplay, EGLConfig, EGLContext, const EGLint*) {
  fail(EGL_BAD_CONFIG);
  return EGL_NO_CONTEXT;
}

EGLSurface create_surface() {
  fail(EGL_BAD_CONFIG);
  return EGL_NO_SURFACE;
}

EGLBoolean make_current(EGLDisplay, EGLSurface, EGLSurface, EGLContext context) {
  return context == EGL_NO_CONTEXT ? EGL_TRUE : fail(EGL_BAD_CONTEXT);
}

EGLBoolean bind_api(EGLenum api) { return supports_api(api) ? EGL_TRUE : fail(EGL_BAD_PARAMETER); }
EGLenum query_api() { return EGL_OPENGL_ES_API; }
EGLBoolean done() { return EGL_TRUE; }
// Every call on a config, context, surface, sync or image: none exists.
EGLBoolean bad_config() { return fail(EGL_BAD_CONFIG); }
EGLBoolean bad_context() { return fail(EGL_BAD_CONTEXT); }
EGLBoolean bad_surface() { return fail(EGL_BAD_SURFACE); }
EGLBoolean bad_parameter() { return fail(EGL_BAD_PARAMETER); }

template <typename F>
void* as_proc(F* f) {
  return reinterpret_cast<void*>(f);
}

struct Entry {
  const char* name;
  void* proc;
};

// The EGL 1.5 core that glvnd looks up in a vendor.
const Entry kEntries[] = {
    {"eglInitialize", as_proc(initialize)},
    {"eglTerminate", as_proc(terminate)},
    {"eglQueryString", as_proc(query_string)},
    {"eglGetError", as_proc(get_error)},
    {"eglChooseConfig", as_proc(no_configs)},
    {"eglGetConfigs", as_proc(get_configs)},
    {"eglGetConfigAttrib", as_proc(bad_config)},
    {"eglCreateContext", as_proc(create_context)},
    {"eglDestroyContext", as_proc(bad_context)},
    {"eglQueryContext", as_proc(bad_context)},
    {"eglMakeCurrent", as_proc(make_current)},
    {"eglCreateWindowSurface", as_proc(create_surface)},
    {"eglCreatePixmapSurface", as_proc(create_surface)},
    {"eglCreatePbufferSurface", as_proc(create_surface)},
    {"eglCreatePbufferFromClientBuffer", as_proc(create_surface)},
    {"eglCreatePlatformWindowSurface", as_proc(create_surface)},
    {"eglCreatePlatformPixmapSurface", as_proc(create_surface)},
    {"eglDestroySurface", as_proc(bad_surface)},
    {"eglQuerySurface", as_proc(bad_surface)},
    {"eglSurfaceAttrib", as_proc(bad_surface)},
    {"eglBindTexImage", as_proc(bad_surface)},
    {"eglReleaseTexImage", as_proc(bad_surface)},
    {"eglSwapBuffers", as_proc(bad_surface)},
    {"eglCopyBuffers", as_proc(bad_surface)},
    {"eglSwapInterval", as_proc(bad_context)},
    {"eglBindAPI", as_proc(bind_api)},
    {"eglQueryAPI", as_proc(query_api)},
    {"eglWaitClient", as_proc(done)},
    {"eglWaitGL", as_proc(done)},
    {"eglWaitNative", as_proc(done)},
    {"eglReleaseThread", as_proc(done)},
    {"eglCreateSync", as_proc(bad_parameter)},
    {"eglDestroySync", as_proc(bad_parameter)},
    {"eglClientWaitSync", as_proc(bad_parameter)},
    {"eglGetSyncAttrib", as_proc(bad_parameter)},
    {"eglWaitSync", as_proc(bad_parameter)},
    {"eglCreateImage", as_proc(bad_parameter)},
    {"eglDestroyImage", as_proc(bad_parameter)},
};

void* get_proc_address(const char* name) {
  for (const Entry& e : kEntries)
    if (std::strcmp(e.name, name) == 0) return e.proc;
  return nullptr;
}

// No extension functions, so nothing for glvnd to dispatch on our behalf.
void* get_dispatch_address(const char*) { return nullptr; }
void set_dispatch_index(const char*, int) {}

}  // namespace

extern "C" __attribute__((visibility("default"))) EGLBoolean __egl_Main(uint32_t version, const __EGLapiExports*,
                                                                       __EGLvendorInfo*, __EGLapiImports* imports) {
  if (EGL_VENDOR_ABI_GET_MAJOR_VERSION(version) != EGL_VENDOR_ABI_MAJOR_VERSION) return EGL_FALSE;
  imports->getPlatformDisplay = get_platform_display;
  imports->getSupportsAPI = supports_api;
  imports->getVendorString = vendor_string;
  imports->getProcAddress = get_proc_address;
  imports->getDispatchAddress = get_dispatch_address;
  imports->setDispatchIndex = set_dispatch_index;
  return EGL_TRUE;
}

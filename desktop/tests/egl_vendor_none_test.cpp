// The no-GL EGL vendor as the engine meets it: through glvnd's libEGL, which
// reads its vendor list once per process, so each case runs in a child.

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Reports the failing step on stderr and exits with status 1, which EXPECT_EXIT sees as a failure
// of the child.
void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "failed: %s\n", what);
  std::exit(1);
}

fs::path use_only_the_vendor() {
  // The process id in the name keeps concurrent runs from sharing one file.
  fs::path json = fs::temp_directory_path() / ("quillet-egl-none-" + std::to_string(getpid()) + ".json");
  // Names the library at QUILLET_EGL_NONE as the only vendor.
  std::ofstream(json) << R"({"file_format_version": "1.0.0", "ICD": {"library_path": ")" << QUILLET_EGL_NONE
                      << R"("}})";
  // Set before any EGL call in this child, so this is the list libEGL loads.
  setenv("__EGL_VENDOR_LIBRARY_FILENAMES", json.c_str(), 1);
  return json;
}

// What the engine does with a display on software rendering, and what it
// must be refused.
void open_and_probe(EGLenum platform) {
  fs::path json = use_only_the_vendor();
  // EGL_NONE selects the plain eglGetDisplay path; the other values go through
  // eglGetPlatformDisplay with that platform.
  EGLDisplay dpy = platform == EGL_NONE ? eglGetDisplay(EGL_DEFAULT_DISPLAY)
                                        : eglGetPlatformDisplay(platform, EGL_DEFAULT_DISPLAY, nullptr);
  // Removed as soon as the display exists, since the vendor list has been read by then.
  fs::remove(json);
  check(dpy != EGL_NO_DISPLAY, "a display is given");
  EGLint major = 0, minor = 0;
  check(eglInitialize(dpy, &major, &minor) && major == 1 && minor == 5, "it initialises as EGL 1.5");
  check(std::string(eglQueryString(dpy, EGL_VENDOR)).find("no GL") != std::string::npos, "it names itself");
  check(eglBindAPI(EGL_OPENGL_ES_API), "GLES can be bound");

  EGLint count = -1;
  // With no array and a size of 0, only the count is asked for, and it must be zero.
  check(eglGetConfigs(dpy, nullptr, 0, &count) && count == 0, "it has no configs");
  const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  count = -1;
  check(eglChooseConfig(dpy, attributes, &config, 1, &count) && count == 0, "no config matches");

  check(eglCreateContext(dpy, nullptr, EGL_NO_CONTEXT, nullptr) == EGL_NO_CONTEXT, "no context can be made");
  // EGL keeps the last error until it is read, so the first read gives EGL_BAD_CONFIG and the next
  // gives EGL_SUCCESS.
  check(eglGetError() == EGL_BAD_CONFIG, "the refusal says why");
  check(eglGetError() == EGL_SUCCESS, "the error is read once");
  check(eglCreatePbufferSurface(dpy, nullptr, nullptr) == EGL_NO_SURFACE, "no surface can be made");
  // Releasing with no surfaces and no context must succeed even though nothing was ever made
  // current.
  check(eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT), "releasing the current context works");
  check(eglTerminate(dpy), "it terminates");
  // This message and exit status 0 are what EXPECT_EXIT matches.
  std::fprintf(stderr, "all held\n");
  std::exit(0);
}

struct Platform {
  const char* what;
  EGLenum platform;
};

class EglVendorNone : public testing::TestWithParam<Platform> {};

TEST_P(EglVendorNone, GivesADisplayThatCanMakeNothing) {
  // The threadsafe style runs the test binary afresh for the child instead of only forking, so
  // each case meets a libEGL that has not yet read its vendor list.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(open_and_probe(GetParam().platform), testing::ExitedWithCode(0), "all held");
}

// The lambda names each instance after its platform, e.g.
// Platforms/EglVendorNone.GivesADisplayThatCanMakeNothing/x11.
INSTANTIATE_TEST_SUITE_P(Platforms, EglVendorNone,
                         testing::Values(Platform{"default", EGL_NONE}, Platform{"x11", EGL_PLATFORM_X11_KHR},
                                         Platform{"surfaceless", EGL_PLATFORM_SURFACELESS_MESA},
                                         Platform{"gbm", EGL_PLATFORM_GBM_KHR}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace

#pragma once

// What the host needs from a desktop web-view shell. The Linux shell
// (shell_gtk.cpp, GTK + WebKitGTK) implements it; a Windows shell over
// WebView2 would implement the same declarations.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asset_tree.h"
#include "bindings.h"
#include "single_instance.h"

namespace quillet::desktop {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

// Handle the shell gives to the start-up callback. Every method may be called
// from any thread; the work happens on the shell's own loop.
class ShellContext {
 public:
  virtual ~ShellContext() = default;
  // Checks the URL and hands it to the system's default browser.
  virtual void OpenURL(std::string_view url) = 0;
  virtual void WindowUnminimise() = 0;
  virtual void WindowShow() = 0;
};

struct SingleInstanceOptions {
  std::string unique_id;
  std::function<void(const Handover&)> on_second_instance;
};

struct LinuxOptions {
  std::string program_name;
  std::string_view icon;  // PNG bytes; empty for none
};

struct Options {
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  Rgba background;
  const AssetTree* assets = nullptr;
  std::vector<BoundObject> bind;
  std::function<void(std::shared_ptr<ShellContext>)> on_startup;
  SingleInstanceOptions single_instance;
  LinuxOptions linux_options;
};

// Opens the window and runs until it is closed. Returns an error text when
// the shell cannot run; nullopt after a normal close, and at once in a second
// copy that handed over to the running one.
std::optional<std::string> RunShell(const Options& options);

// Writes the message to the error log and ends the process with status 1.
[[noreturn]] void Fatal(const std::string& message);

}  // namespace quillet::desktop

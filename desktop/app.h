#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "asset_tree.h"
#include "shell.h"

namespace quillet::desktop {

// The object bound into the page as desktop.App.
class App {
 public:
  // Start-up callback: keeps the shell context for later calls.
  void startup(std::shared_ptr<ShellContext> ctx);

  // Bound method. Ignored until start-up has run; the shell checks the URL.
  void OpenInBrowser(const std::string& url);

  // Another copy was started: bring this window back.
  void on_second_instance(const Handover& handover);

  BoundObject bound();

 private:
  std::shared_ptr<ShellContext> context() const;

  mutable std::mutex mutex_;
  std::shared_ptr<ShellContext> ctx;  // empty until startup
};

// Fixed id of the per-user single-instance lock.
inline constexpr const char* kUniqueId = "io.quillet.desktop";

// Runs the host over `tree` until the window closes. Returns the error text
// when the shell cannot run.
std::optional<std::string> Run(const AssetTree& tree);

}  // namespace quillet::desktop

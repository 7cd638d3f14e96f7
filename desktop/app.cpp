/*
 * Keeps the shell context from start-up behind a mutex, so the bound OpenInBrowser call and the
 * second-instance handler do nothing until it is set. Run fills the window options, binds the App
 * object, picks the icon and hands over to the shell.
 */
#include "app.h"

namespace quillet::desktop {

void App::startup(std::shared_ptr<ShellContext> context) {
  std::lock_guard lock(mutex_);
  ctx = std::move(context);
}

std::shared_ptr<ShellContext> App::context() const {
  std::lock_guard lock(mutex_);
  return ctx;
}

void App::OpenInBrowser(const std::string& url) {
  if (auto c = context()) c->OpenURL(url);
}

void App::on_second_instance(const Handover&) {
  if (auto c = context()) {
    c->WindowUnminimise();
    c->WindowShow();
  }
}

BoundObject App::bound() {
  // Arity 1 lets the dispatcher reject any other argument count before args[0] is read.
  return BoundObject{"desktop", "App", {{"OpenInBrowser", 1, [this](const std::vector<std::string>& args) {
                                           OpenInBrowser(args[0]);
                                         }}}};
}

std::optional<std::string> Run(const AssetTree& tree) {
  App app;
  Options options;
  options.title = "Quillet";
  options.width = 1200;
  options.height = 800;
  options.min_width = 900;
  options.min_height = 600;
  options.background = Rgba{29, 35, 39, 1};
  options.assets = &tree;
  options.bind = {app.bound()};
  // app is captured by reference and lives on this stack until RunShell returns.
  options.on_startup = [&app](std::shared_ptr<ShellContext> c) { app.startup(std::move(c)); };
  options.single_instance = {kUniqueId, [&app](const Handover& h) { app.on_second_instance(h); }};
  options.linux_options.program_name = "quillet";
  // The window icon sits beside index.html, wherever the tree puts that.
  std::string_view icon_path;
  // The leading '/' in the suffix keeps names like 'xicons/...' from matching; among matches the
  // shortest path wins, so 'dist/icons/app-icon/icon_512x512.png' beats a deeper copy.
  for (const auto& [path, bytes] : tree.files())
    if ((path == "icons/app-icon/icon_512x512.png" || path.ends_with("/icons/app-icon/icon_512x512.png")) &&
        (icon_path.empty() || path.size() < icon_path.size())) {
      icon_path = path;
      options.linux_options.icon = bytes;
    }
  return RunShell(options);
}

}  // namespace quillet::desktop

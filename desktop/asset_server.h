#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "asset_tree.h"

namespace quillet::desktop {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  // Points into the tree or into the server, which must outlive it.
  std::string_view body;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type included
};

// Serves the folder of a tree that holds index.html as the site root.
class AssetServer {
 public:
  // Path under which the binding script is served; index.html loads it before
  // anything else.
  static constexpr std::string_view kBindingScriptPath = "/__quillet/bindings.js";
  static const char* const kContentSecurityPolicy;

  // Fails (nullopt, `error` set) when the tree holds no index.html.
  static std::optional<AssetServer> create(const AssetTree& tree, std::string binding_script, std::string& error);

  // `path` is the request path as sent (percent-encoded, starting with '/').
  AssetResponse serve(std::string_view path) const;

  static AssetResponse not_found();

  const std::string& root() const { return root_; }  // "" or "dist/"

 private:
  AssetServer(const AssetTree& tree, std::string root, std::string binding_script);

  const AssetTree* tree_;
  std::string root_;
  std::string binding_script_;
  std::string index_html_;
};

std::string content_type_for(std::string_view path);

// Inserts a classic script tag loading `script_src` so that it runs before
// any script of the page.
std::string inject_script_tag(std::string_view html, std::string_view script_src);

}  // namespace quillet::desktop

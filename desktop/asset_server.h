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
  // Path under which the binding script is served; index.html loads it first
  // and runs it before the page's deferred and module scripts.
  static constexpr std::string_view kBindingScriptPath = "/__quillet/bindings.js";
  static const char* const kContentSecurityPolicy;

  // `page_style` is CSS put in index.html ahead of the page's own (empty:
  // none). Fails (nullopt, `error` set) when the tree holds no index.html or
  // the style holds '<'.
  static std::optional<AssetServer> create(const AssetTree& tree, std::string binding_script, std::string& error,
                                           std::string_view page_style = {});

  // The folder of the tree that holds the site's index.html ("" or "dist/");
  // nullopt, `error` set, when there is none.
  static std::optional<std::string> site_root(const AssetTree& tree, std::string& error);

  // `path` is the request path as sent (percent-encoded, starting with '/').
  AssetResponse serve(std::string_view path) const;

  static AssetResponse not_found();

  const std::string& root() const { return root_; }  // "" or "dist/"

 private:
  AssetServer(const AssetTree& tree, std::string root, std::string binding_script, std::string_view page_style);

  const AssetTree* tree_;
  std::string root_;
  std::string binding_script_;
  std::string index_html_;
};

std::string content_type_for(std::string_view path);

// Inserts `markup` at the start of the head, ahead of any script of the page.
std::string inject_into_head(std::string_view html, std::string_view markup);

}  // namespace quillet::desktop

/*
 * Serves an asset tree to the web view. create takes the shallowest index.html as the site root
 * and builds a server whose index.html gets a style block and the binding script tag injected into
 * its head once, up front. serve decodes and normalises each request path. It answers the binding
 * script path with the generated script, index.html with the injected copy, and other paths from
 * the tree below the root. Anything else gets a 404. Every response carries its content type and
 * the shared content security policy, and its body is a view into the tree or the server.
 */
#include "asset_server.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "../common/interface_policy.h"

namespace quillet::desktop {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the request path and resolves it to a tree path below the root.
// nullopt for anything that is not a plain path inside the root.
std::optional<std::string> resolve(std::string_view raw) {
  std::string decoded;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // Query and fragment end the path and are never part of a file name.
    if (c == '?' || c == '#') break;
    if (c == '%') {
      // A '%' needs two more characters: for '/a%4' the '%' sits at 2 and 2+2 equals the size 4,
      // so it is refused.
      if (i + 2 >= raw.size()) return std::nullopt;
      int hi = hex_value(raw[i + 1]), lo = hex_value(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Checked after decoding, so '%00' and '%5C' are refused just like a literal NUL or backslash.
    if (c == '\0' || c == '\\') return std::nullopt;
    decoded += c;
  }
  std::string out;
  size_t start = 0;
  // '<=' also visits the segment after the last slash; empty and '.' segments drop out, so
  // '/a//./b' becomes 'a/b'.
  while (start <= decoded.size()) {
    size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    std::string_view segment(decoded.data() + start, end - start);
    // '..' is refused outright rather than popping a segment, so no path, '%2e%2e' included,
    // climbs out of the root.
    if (segment == "..") return std::nullopt;
    if (!segment.empty() && segment != ".") {
      if (!out.empty()) out += '/';
      out += segment;
    }
    start = end + 1;
  }
  // The root, or any path ending in '/', names its folder's index.html: '/' gives 'index.html',
  // '/docs/' gives 'docs/index.html'.
  if (out.empty() || decoded.ends_with('/')) out += out.empty() ? "index.html" : "/index.html";
  return out;
}

}  // namespace

const char* const AssetServer::kContentSecurityPolicy = kInterfaceContentSecurityPolicy;

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  }};
  // The dot must come after the last slash, so 'a.b/file' has no extension. Matching is
  // case-insensitive, so '.PNG' gives image/png.
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext = lower(path.substr(dot));
    for (const auto& [e, type] : types)
      if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

std::string inject_into_head(std::string_view html, std::string_view markup) {
  // Lowercasing keeps every byte offset, so positions found in low slice html directly.
  std::string low = lower(html);
  // Right after <head ...>, else before the first script, else at the start.
  size_t at = std::string::npos;
  // A '>' or whitespace must follow '<head', which skips tags like '<header'. The first real head
  // tag ends the search even when it has no closing '>'.
  for (size_t pos = low.find("<head"); pos != std::string::npos; pos = low.find("<head", pos + 1)) {
    char next = pos + 5 < low.size() ? low[pos + 5] : '\0';
    if (next == '>' || std::isspace(static_cast<unsigned char>(next))) {
      size_t close = low.find('>', pos);
      if (close != std::string::npos) at = close + 1;
      break;
    }
  }
  if (at == std::string::npos) at = low.find("<script");
  if (at == std::string::npos) at = 0;
  std::string out(html.substr(0, at));
  out += markup;
  out += html.substr(at);
  return out;
}

std::optional<std::string> AssetServer::site_root(const AssetTree& tree, std::string& error) {
  // The shallowest index.html marks the site root ("dist/" for the embedded tree).
  const std::string* best = nullptr;
  size_t best_depth = 0;
  for (const auto& [path, bytes] : tree.files()) {
    if (path != "index.html" && !path.ends_with("/index.html")) continue;
    size_t depth = std::count(path.begin(), path.end(), '/');
    // The strict '<' keeps the first path in map order among those of equal depth.
    if (!best || depth < best_depth) best = &path, best_depth = depth;
  }
  if (!best) {
    error = "the embedded file tree holds no index.html";
    return std::nullopt;
  }
  // Strips the file name: 'dist/index.html' gives 'dist/', 'index.html' gives ''.
  return best->substr(0, best->size() - std::string_view("index.html").size());
}

std::optional<AssetServer> AssetServer::create(const AssetTree& tree, std::string binding_script, std::string& error,
                                               std::string_view page_style) {
  auto root = site_root(tree, error);
  if (!root) return std::nullopt;
  // The style goes inside a style element, where a '<' could end that element early.
  if (page_style.find('<') != std::string_view::npos) {
    error = "the page style may not hold '<'";
    return std::nullopt;
  }
  return AssetServer(tree, std::move(*root), std::move(binding_script), page_style);
}

AssetServer::AssetServer(const AssetTree& tree, std::string root, std::string binding_script, std::string_view page_style)
    : tree_(&tree), root_(std::move(root)), binding_script_(std::move(binding_script)) {
  std::string markup;
  if (!page_style.empty()) markup = "<style>" + std::string(page_style) + "</style>";
  // Deferred, it still runs before the page's module scripts, and the parser
  // never waits for it; a blocking script makes the engine fetch what follows
  // twice (its look-ahead fetches are not kept for the parser without a cache).
  markup += "<script src=\"" + std::string(kBindingScriptPath) + "\" defer></script>";
  // site_root found exactly this path, so find does not return null here.
  index_html_ = inject_into_head(*tree_->find(root_ + "index.html"), markup);
}

namespace {
void add_headers(AssetResponse& r) {
  r.headers.emplace_back("Content-Type", r.content_type);
  r.headers.emplace_back("Content-Security-Policy", AssetServer::kContentSecurityPolicy);
}
}  // namespace

AssetResponse AssetServer::not_found() {
  AssetResponse r;
  r.status = 404;
  r.content_type = "text/plain; charset=utf-8";
  r.body = "Not Found";
  add_headers(r);
  return r;
}

AssetResponse AssetServer::serve(std::string_view path) const {
  AssetResponse r;
  auto resolved = resolve(path);
  // Resolved paths carry no leading '/', so one is put back before comparing. This path is
  // answered before any tree file of the same name.
  if (resolved && "/" + *resolved == kBindingScriptPath) {
    r.content_type = content_type_for(".js");
    r.body = binding_script_;
  } else if (resolved && *resolved == "index.html") {
    r.content_type = content_type_for(*resolved);
    r.body = index_html_;
  } else if (const std::string_view* file = resolved ? tree_->find(root_ + *resolved) : nullptr) {
    r.content_type = content_type_for(*resolved);
    r.body = *file;
  } else {
    return not_found();
  }
  add_headers(r);
  return r;
}

}  // namespace quillet::desktop

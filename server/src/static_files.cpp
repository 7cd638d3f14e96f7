/*
 * Turns a raw request path into the canonical path of a regular file under the web root, or
 * nothing. The path is first split on slashes, and each segment is percent-decoded and must be
 * plain. The joined relative path is then resolved against the canonical web root, with symbolic
 * links followed and a directory replaced by its index.html. The result must still lie inside the
 * root and outside the canonical data directory.
 */
#include "static_files.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace quillet::server {

namespace {

std::optional<std::string> percent_decode(std::string_view in) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // A '%' needs two more characters: "%4" at the end of a segment is refused rather than read
    // past its end.
    if (i + 2 >= in.size()) return std::nullopt;
    int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

bool plain_segment(std::string_view segment) {
  if (segment.empty() || segment.front() == '.') return false;
  // The view is built with an explicit length of 3 so that the NUL is part of the set; a plain
  // literal would stop before it.
  return segment.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool inside(const std::filesystem::path& file, const std::filesystem::path& dir) {
  // Compares whole path components, so "/srv/web/a" is inside "/srv/web" but "/srv/webx/a" is not.
  auto [d, f] = std::mismatch(dir.begin(), dir.end(), file.begin(), file.end());
  return d == dir.end();
}

}  // namespace

std::optional<std::filesystem::path> resolve_static_file(const std::filesystem::path& web_root,
                                                         const std::filesystem::path& data_dir,
                                                         std::string_view path) {
  // A path of just "/" leaves the relative path empty, so it resolves to the root directory and
  // then to its index.html.
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::filesystem::path relative;
  // Split before decoding so that an encoded slash cannot make a segment.
  path.remove_prefix(1);
  while (!path.empty()) {
    auto slash = path.find('/');
    auto raw = path.substr(0, slash);
    auto segment = percent_decode(raw);
    // A trailing slash ends the loop, so "/docs/" yields the same relative path as "/docs".
    bool last = slash == std::string_view::npos || slash + 1 == path.size();
    if (!segment || !plain_segment(*segment)) return std::nullopt;
    relative /= *segment;
    if (last) break;
    path.remove_prefix(slash + 1);
  }

  std::error_code ec;
  auto root = std::filesystem::canonical(web_root, ec);
  if (ec) return std::nullopt;
  auto file = std::filesystem::canonical(root / relative, ec);
  if (ec) return std::nullopt;
  if (std::filesystem::is_directory(file, ec)) {
    file = std::filesystem::canonical(file / "index.html", ec);
    if (ec) return std::nullopt;
  }
  if (!inside(file, root) || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  auto data = std::filesystem::canonical(data_dir, ec);
  // If the data directory cannot be resolved, this exclusion is skipped.
  if (!ec && inside(file, data)) return std::nullopt;
  return file;
}

}  // namespace quillet::server

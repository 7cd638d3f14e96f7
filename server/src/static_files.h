// Maps a request path to a file inside the web root.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quillet::server {

// The real path of the regular file that `path` (the request target without
// its query, still percent-encoded) names under `web_root`, or nothing.
// Refused: anything but plain segments after decoding (empty, ".", "..",
// dot files, encoded slashes, NUL, backslash), and any file whose real path,
// symbolic links resolved, leaves the web root or lies in `data_dir`.
// A directory stands for its index.html.
std::optional<std::filesystem::path> resolve_static_file(const std::filesystem::path& web_root,
                                                         const std::filesystem::path& data_dir,
                                                         std::string_view path);

}  // namespace quillet::server

/*
 * Stores each file as a view keyed by its '/'-separated relative path. add_view points at bytes
 * the caller keeps alive, while add_copy moves the bytes into a heap string the tree owns.
 * load_tree_from_directory walks a directory recursively and copies each regular file in through
 * add_copy.
 */
#include "asset_tree.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillet::desktop {

void AssetTree::add_view(std::string path, std::string_view bytes) { files_[std::move(path)] = bytes; }

void AssetTree::add_copy(std::string path, std::string bytes) {
  // unique_ptr keeps each string's address fixed when the vector grows. A repeated path replaces
  // the view but keeps the old copy alive.
  owned_.push_back(std::make_unique<std::string>(std::move(bytes)));
  files_[std::move(path)] = *owned_.back();
}

const std::string_view* AssetTree::find(std::string_view path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

bool load_tree_from_directory(const std::string& directory, AssetTree& tree, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(directory, ec), end;
  if (ec) {
    error = "cannot read " + directory + ": " + ec.message();
    return false;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      error = "cannot read " + directory + ": " + ec.message();
      return false;
    }
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A file that could not be opened leaves the stream failed; the whole load stops at the first
    // such file.
    if (!in) {
      error = "cannot read " + it->path().string();
      return false;
    }
    // generic_string gives '/' separators on every platform, e.g. 'dist/index.html'.
    tree.add_copy(it->path().lexically_relative(directory).generic_string(), std::move(bytes).str());
  }
  return true;
}

}  // namespace quillet::desktop

#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::desktop {

// A read-only file tree addressed by '/'-separated relative paths
// ("dist/index.html"). The real program's tree points into the executable;
// a tree loaded from a directory owns its bytes.
class AssetTree {
 public:
  AssetTree() = default;
  AssetTree(AssetTree&&) = default;
  AssetTree& operator=(AssetTree&&) = default;
  AssetTree(const AssetTree&) = delete;
  AssetTree& operator=(const AssetTree&) = delete;

  // The bytes must outlive the tree.
  void add_view(std::string path, std::string_view bytes);
  void add_copy(std::string path, std::string bytes);

  const std::string_view* find(std::string_view path) const;
  const std::map<std::string, std::string_view, std::less<>>& files() const { return files_; }

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
  std::vector<std::unique_ptr<std::string>> owned_;
};

// The interface that was built into this executable.
AssetTree embedded_tree();

// Reads every regular file below `directory` into memory; paths are relative
// to it. Returns false and sets `error` when the directory cannot be read.
bool load_tree_from_directory(const std::string& directory, AssetTree& tree, std::string& error);

}  // namespace quillet::desktop

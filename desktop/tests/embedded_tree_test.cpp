/*
 * Compares the file tree built into the executable with the built interface on disk, file by file,
 * then checks that it serves a known icon; the test is skipped when no built interface exists at
 * QUILLET_DIST_DIR.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "asset_server.h"
#include "asset_tree.h"

namespace quillet::desktop {
namespace {

// The executable must carry exactly the interface that was built.
TEST(EmbeddedTree, MatchesTheBuiltInterface) {
  if (!std::filesystem::exists(QUILLET_DIST_DIR "/index.html")) GTEST_SKIP() << "no built interface at " QUILLET_DIST_DIR;
  AssetTree on_disk;
  std::string error;
  ASSERT_TRUE(load_tree_from_directory(QUILLET_DIST_DIR, on_disk, error)) << error;
  AssetTree embedded = embedded_tree();
  // Equal counts plus every disk file being found mean the embedded tree has no extra files.
  ASSERT_EQ(embedded.files().size(), on_disk.files().size());
  for (const auto& [path, bytes] : on_disk.files()) {
    // Disk paths are relative to the folder, while embedded paths keep the dist/ prefix.
    const std::string_view* found = embedded.find("dist/" + path);
    ASSERT_NE(found, nullptr) << path;
    EXPECT_TRUE(*found == bytes) << path;
  }
  auto server = AssetServer::create(embedded, "", error);
  ASSERT_TRUE(server) << error;
  EXPECT_EQ(server->root(), "dist/");
  EXPECT_EQ(server->serve("/icons/app-icon/icon_512x512.png").status, 200);
}

}  // namespace
}  // namespace quillet::desktop

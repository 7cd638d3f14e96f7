// Test-only: runs the host over a tree read from a directory, so end-to-end
// tests can serve pages of their own through the same code path.
#include <cstdio>
#include <cstdlib>

#include "../app.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  quillet::desktop::AssetTree tree;
  std::string error;
  if (!quillet::desktop::load_tree_from_directory(argv[1], tree, error)) quillet::desktop::Fatal(error);
  if (auto run_error = quillet::desktop::Run(tree)) quillet::desktop::Fatal(*run_error);
  return EXIT_SUCCESS;
}

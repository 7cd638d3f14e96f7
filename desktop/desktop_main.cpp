#include <cstdio>
#include <cstdlib>

#include "app.h"

int main() {
  static const quillet::desktop::AssetTree tree = quillet::desktop::embedded_tree();
  if (auto error = quillet::desktop::Run(tree)) {
    std::fprintf(stderr, "quillet: %s\n", error->c_str());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

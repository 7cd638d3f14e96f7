/*
 * Runs the host over the embedded tree; errors go to Fatal.
 */
#include "app.h"

int main() {
  static const quillet::desktop::AssetTree tree = quillet::desktop::embedded_tree();
  if (auto error = quillet::desktop::Run(tree)) quillet::desktop::Fatal(*error);
  return 0;
}

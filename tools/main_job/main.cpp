// The main job: prepares the simulated machine and drives a scan through the
// deepest layer of the package that is built. For now it sets up the machine
// root and shows what it holds.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "platform/machine/machine_db.h"
#include "platform/machine/machine_root.h"

namespace {

void show_tree(const std::filesystem::path& root) {
  std::printf("machine root: %s\n", root.c_str());
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it.depth() > 2) {
      it.disable_recursion_pending();
      continue;
    }
    std::printf("  %*s%s%s\n", it.depth() * 2, "", it->path().filename().c_str(), it->is_directory() ? "/" : "");
  }
}

}  // namespace

int main() {
  try {
    platform::MachineRoot root = platform::MachineRoot::current();
    root.prepare();
    platform::MachineDb db(root);  // creates machine.db
    show_tree(root.directory());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dune9x-scan: %s\n", e.what());
    return 1;
  }
}

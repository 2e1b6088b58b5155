// dune9x-machine-setup: makes the machine root DUNE9X_ROOT names (or
// --root DIR) a new Windows system the package can be installed on; with
// --root-only, the machine root and its database alone (what the roads that
// install from the build need). The one program that makes a machine.
// Exit code 0, 1 when it can't, 2 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/machine/machine_creation.h"
#include "platform/machine/machine_root.h"
#include "tools/system_programs/machine_setup.h"

int main(int argc, char** argv) {
  bool root_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--root" && i + 1 < argc) {
      ::setenv(platform::MachineRoot::kEnvironmentVariable, argv[++i], 1);
    } else if (arg == "--root-only") {
      root_only = true;
    } else {
      std::fprintf(stderr, "usage: dune9x-machine-setup [--root DIR] [--root-only]\n");
      return 2;
    }
  }
  try {
    const platform::MachineRoot root = platform::MachineRoot::current();
    if (root_only) {
      platform::create_machine(root);
    } else {
      system_programs::SetUpMachine(root);
    }
    std::printf("machine root: %s\n", root.directory().c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "dune9x-machine-setup: %s\n", error.what());
    return 1;
  }
  return 0;
}

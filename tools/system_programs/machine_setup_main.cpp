// dune9x-machine-setup: makes the machine root DUNE9X_ROOT names (or
// --root DIR) a new Windows system the package can be installed on. Exit
// code 0, 1 when it can't, 2 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/machine/machine_root.h"
#include "tools/system_programs/machine_setup.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--root") {
    ::setenv(platform::MachineRoot::kEnvironmentVariable, argv[2], 1);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: dune9x-machine-setup [--root DIR]\n");
    return 2;
  }
  try {
    const platform::MachineRoot root = platform::MachineRoot::current();
    system_programs::SetUpMachine(root);
    std::printf("machine root: %s\n", root.directory().c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "dune9x-machine-setup: %s\n", error.what());
    return 1;
  }
  return 0;
}

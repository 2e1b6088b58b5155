// DUNE9XHK: the per-scanner HAL process.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "hal/server/hal_program.h"
#include "platform/machine/machine_root.h"
#include "platform/memory/freed_memory.h"
#include "platform/process/process.h"

int main(int argc, char** argv) {
  // The scan's pipes and transfer buffers are taken again side after side.
  platform::KeepFreedMemoryForReuse();
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    // A machine that is not there (never set up, or removed) is said, not run.
    platform::MachineRoot::current().prepare();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "DUNE9XHK: %s\n", error.what());
    return 1;
  }
  platform::exit_process(hal::RunHalProgram(hal::OwnProgramPath(), arguments));
}

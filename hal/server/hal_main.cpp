// DUNE9XHK: the per-scanner HAL process.
#include <string>
#include <vector>

#include "hal/server/hal_program.h"
#include "platform/memory/freed_memory.h"
#include "platform/process/process.h"

int main(int argc, char** argv) {
  // The scan's pipes and transfer buffers are taken again side after side.
  platform::KeepFreedMemoryForReuse();
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  platform::exit_process(hal::RunHalProgram(hal::OwnProgramPath(), arguments));
}

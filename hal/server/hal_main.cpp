// DUNE9XHK: the per-scanner HAL process.
#include <string>
#include <vector>

#include "hal/server/hal_program.h"
#include "platform/process/process.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  platform::exit_process(hal::RunHalProgram(hal::OwnProgramPath(), arguments));
}

// A program's start as every dune9x program makes it: prepares its machine
// root and, when a name is given, makes its first named object under it;
// with --set-up it makes the machine first, as a machine's set-up does.
// Prints how many microseconds that took; exits 0 when all of it worked.
//   platform_sync_program_start [--set-up] [NAME]
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "platform/machine/machine_creation.h"
#include "platform/machine/machine_root.h"
#include "platform/sync/kernel_objects.h"

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  const bool set_up = argc > 1 && std::string(argv[1]) == "--set-up";
  if (set_up) {
    --argc;
    ++argv;
  }
  try {
    if (set_up) platform::create_machine(platform::MachineRoot::current());
    platform::MachineRoot::current().prepare();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "platform_sync_program_start: %s\n", e.what());
    return 1;
  }
  if (argc > 1) ok = platform::Event::create(platform::EventReset::kManual, false, argv[1]).ok();
  const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::printf("%lld\n", static_cast<long long>(spent.count()));
  return ok ? 0 : 1;
}

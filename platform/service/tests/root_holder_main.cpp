// A test process for the kill test: makes a machine root of its own (the
// tests' fixture root), starts the test service on it, writes "PID ROOT"
// (the service's process and the root) on standard output and waits to be
// killed.
//   root_holder TEST-SERVICE-PROGRAM
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  using namespace platform;
  platform::testing::TempMachineRoot machine;
  constexpr const char* kProgram = "C:\\Program Files\\Test\\TestSvc.exe";
  platform::testing::install_file(machine.root(), argv[1], kProgram);
  ServiceConfig config;
  config.name = "TestSvc";
  config.display_name = "TestSvc";
  config.binary_path = std::string("\"") + kProgram + "\" TestSvc";
  ServiceStatus status;
  if (create_service(config) != kErrorSuccess || start_service("TestSvc") != kErrorSuccess ||
      wait_for_service_state("TestSvc", kServiceRunning, 20000, status) != kErrorSuccess) {
    return 1;
  }
  std::printf("%u %s\n", status.process_id, machine.directory().c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}

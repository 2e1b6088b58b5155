// Scripted foreign services for the service-control tests.
#include "install/sysutil/tests/scripted_service.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/testing/install_file.h"

namespace sysutil::testing {

// Puts services under a test's control and watches them from outside. The program is installed
// first, then services are registered on it, each with its own name and script on the command
// line; the running programs append to one event file, which is read back here. A failed ASSERT
// leaves just the helper it stands in, so the calling test goes on.
void install_scripted_program(const platform::MachineRoot& root) {
  platform::testing::install_file(root, SCRIPTED_SERVICE_PROGRAM, kScriptedProgram);
}

void install_scripted_service(const std::string& name, const std::string& script, std::uint32_t type) {
  platform::ServiceConfig config;
  config.name = name;
  config.display_name = name;
  config.type = type;
  // Gives, for instance, "C:\Program Files\Test\Scripted.exe" Slow stop-after 300, with the quotes
  // kept because the path has a blank.
  config.binary_path = std::string("\"") + kScriptedProgram + "\" " + name + (script.empty() ? "" : " " + script);
  ASSERT_EQ(platform::create_service(config), platform::kErrorSuccess);
}

void start_running(const std::string& name) {
  ASSERT_EQ(platform::start_service(name), platform::kErrorSuccess);
  platform::ServiceStatus status;
  ASSERT_EQ(platform::wait_for_service_state(name, platform::kServiceRunning, kLongWaitMs, status),
            platform::kErrorSuccess);
}

platform::ServiceStatus status_of(const std::string& name) {
  platform::ServiceStatus status;
  // ASSERT can't be used in a function that returns a value; after a failure the caller gets a
  // default status.
  EXPECT_EQ(platform::query_service_status(name, status), platform::kErrorSuccess);
  return status;
}

std::vector<std::string> service_events(const platform::MachineRoot& root) {
  std::ifstream in(root.directory() / "service-events.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void kill_service_process(const std::string& name) {
  platform::ServiceStatus status;
  // Id 0 must not reach kill, which would then signal the test's own process group.
  if (platform::query_service_status(name, status) == platform::kErrorSuccess && status.process_id != 0)
    ::kill(static_cast<pid_t>(status.process_id), SIGKILL);
}

}  // namespace sysutil::testing

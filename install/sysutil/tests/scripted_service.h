// Scripted foreign services installed into a test's machine root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/machine_root.h"
#include "platform/service/service_status.h"

namespace sysutil::testing {

inline constexpr const char* kScriptedProgram = "C:\\Program Files\\Test\\Scripted.exe";
inline constexpr std::uint32_t kLongWaitMs = 20000;
// What a service scripted with "refuse" answers a stop with (dependent services running).
inline constexpr platform::Win32Error kStopRefusal = 1051;

// Installs the scripted program once per root.
void install_scripted_program(const platform::MachineRoot& root);
// Installs a service running it with `script` ("stop-after 300", "never-stop", "refuse").
void install_scripted_service(const std::string& name, const std::string& script = "", std::uint32_t type = 0x10);
// Starts it and waits until it runs.
void start_running(const std::string& name);
platform::ServiceStatus status_of(const std::string& name);
// "start A", "stop A", ... in the order they happened.
std::vector<std::string> service_events(const platform::MachineRoot& root);
// Ends what is left of the service's process.
void kill_service_process(const std::string& name);

}  // namespace sysutil::testing

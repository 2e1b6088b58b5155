// Readable names of service states and start types, for the logs.
#pragma once

#include <cstdint>
#include <string>

namespace sysutil {

// "SERVICE_RUNNING 00000004"; "Undefine %08X" for any other value.
std::string ServiceStateName(std::uint32_t state);
// "SERVICE_AUTO_START 00000002"; "Undefine %08X" for any other value.
std::string ServiceStartTypeName(std::uint32_t start_type);

}  // namespace sysutil

// The machine's installed services: their configuration, kept under
// HKLM\SYSTEM\CurrentControlSet\Services\<name> as the system keeps it, so
// registration tools see and remove what installers create. Names compare
// without case. Starting and controlling services: service_control.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/win_error.h"

namespace platform {

inline constexpr Win32Error kErrorServiceNotActive = 1062;
inline constexpr Win32Error kErrorServiceDoesNotExist = 1060;
inline constexpr Win32Error kErrorServiceExists = 1073;

inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceAutoStart = 2;
inline constexpr std::uint32_t kServiceDemandStart = 3;
inline constexpr std::uint32_t kServiceErrorNormal = 1;

struct ServiceConfig {
  std::string name;
  std::string display_name;
  std::string binary_path;  // as the service manager runs it, quotes and all
  std::string account;      // "LocalSystem" when empty
  std::uint32_t type = kServiceWin32OwnProcess;
  std::uint32_t start = kServiceDemandStart;
  std::uint32_t error_control = kServiceErrorNormal;
  std::vector<std::string> dependencies;
};

// ERROR_SERVICE_EXISTS when the name is taken; ERROR_INVALID_NAME for an
// empty name or one holding '\' or '/'.
Win32Error create_service(const ServiceConfig& config);
// ERROR_SERVICE_DOES_NOT_EXIST when none of the name is installed.
Win32Error query_service(std::string_view name, ServiceConfig& config);
// Asks the service to stop (without waiting for it): ERROR_SERVICE_NOT_ACTIVE
// when it does not run, and control_service's other answers.
Win32Error stop_service(std::string_view name);
Win32Error delete_service(std::string_view name);

}  // namespace platform

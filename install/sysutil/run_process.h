// Running a program and waiting for it, and the system's net.exe through it.
// Programs start from an argument vector, never through a shell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sysutil {

inline constexpr std::uint32_t kRunProcessTimeoutMs = 300000;

// Starts `application` (a full Windows path) in `working_folder` with argv
// {file name of the application, arguments...} and waits up to `timeout_ms`.
// Its exit code; the Windows error when it could not be started; 259
// (STILL_ACTIVE) when it outran the time-out, and it is then ended.
std::uint32_t RunProcess(std::string_view application, std::string_view working_folder,
                         const std::vector<std::string>& arguments, std::uint32_t timeout_ms = kRunProcessTimeoutMs);

// Runs "net.exe" of the system folder there with `arguments`; RunProcess's result.
std::uint32_t RunNetCommand(const std::vector<std::string>& arguments, std::uint32_t timeout_ms = kRunProcessTimeoutMs);

}  // namespace sysutil

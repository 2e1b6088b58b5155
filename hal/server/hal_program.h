// The HAL program's entry point: who it is (from its file name), what its
// command line asks, and how it runs (service or local server).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hal {

// Exit code of a file name without an instance digit.
inline constexpr std::uint32_t kExitNoInstance = 0xFFFFFFFF;
// A service's start when no service manager started it (the dispatcher's error).
inline constexpr std::uint32_t kErrorFailedServiceControllerConnect = 1063;

// Runs the program whose file is `own_path` with `arguments` (argv without
// the program name); returns the process exit code.
std::uint32_t RunHalProgram(std::string_view own_path, std::span<const std::string> arguments);

// This program's own path: the Windows path when it lies in the machine
// root's drive tree, else the host path.
std::string OwnProgramPath();

}  // namespace hal

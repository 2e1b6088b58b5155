// Runs a program placed in the machine root, as a caller on the machine would.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::testing {

inline constexpr std::uint32_t kProgramDidNotStart = 0x7FFFFFFF;

// Starts the program at `windows_path` with `arguments` (its own path first,
// as argv[0]) and waits for it; its exit code, or kProgramDidNotStart.
// A start that fails or a wait that ends first fails the running test.
std::uint32_t run_program(std::string_view windows_path, const std::vector<std::string>& arguments,
                          std::uint32_t timeout_ms = 120000);

}  // namespace platform::testing

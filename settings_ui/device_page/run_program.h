// Starting a helper program and waiting for it while the caller's Qt event
// loop keeps running, so the page stays live.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace settings_ui {

inline constexpr int kWaitWithoutLimit = -1;

// Starts `program` with `arguments` (argv after the program's name, never
// through a shell) in `workingFolder` and waits up to `timeoutSeconds`
// (kWaitWithoutLimit: until it ends). The program's exit code, 258 when the
// wait timed out, or the Windows error of a failed start.
std::uint32_t RunProgramAndWait(const std::filesystem::path& program, const std::filesystem::path& workingFolder,
                                const std::vector<std::string>& arguments, int timeoutSeconds);

}  // namespace settings_ui

// Starting a helper program and waiting for it while the caller's Qt event
// loop keeps running, so the page stays live.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class QObject;

namespace settings_ui {

inline constexpr int kWaitWithoutLimit = -1;
// What the wait gives when `owner` went away while the program still ran.
inline constexpr std::uint32_t kStillRunning = 259;

// Starts `program` with `arguments` (argv after the program's name, never
// through a shell) in `workingFolder` and waits up to `timeoutSeconds`
// (kWaitWithoutLimit: until it ends). The wait also ends as soon as `owner`
// (when given) is destroyed; the program then runs on by itself. The
// program's exit code, 258 when the wait timed out, kStillRunning when the
// owner went first, or the Windows error of a failed start (`started`, when
// given, then says false).
std::uint32_t RunProgramAndWait(const std::filesystem::path& program, const std::filesystem::path& workingFolder,
                                const std::vector<std::string>& arguments, int timeoutSeconds,
                                const QObject* owner = nullptr, bool* started = nullptr);

}  // namespace settings_ui

// One run of the installer tool MRVDrvInstall(X).exe on a model INF, waited
// for with a deadline.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace driver_actions {

inline constexpr std::uint32_t kInstallWaitMs = 900000;
inline constexpr std::uint32_t kUninstallWaitMs = 300000;

// The tool's file name for this Windows.
std::string InstallerToolName();

// Runs <folder>\<tool> with the switch ("-I" or "-U") and the INF as its own
// argument (a path with blanks stays one argument), in `folder`. Logs
// "<verb> CreateProcess: ...", then "<verb> dwExitCode: %08X" or
// "<verb> CreateProcess failed nRet: %08X". The exit code; the Windows
// error when it could not start; 259 (STILL_ACTIVE) when it outran the wait,
// and it is then ended: nothing of the tool keeps working behind a failed
// action or its rollback.
std::uint32_t RunInstallerTool(std::string_view logVerb, const std::string& folder, std::string_view toolSwitch,
                               const std::string& infPath, std::uint32_t waitMs);

}  // namespace driver_actions

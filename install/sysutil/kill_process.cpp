// A process ended by id, through a handle that stays bound to it.
#include "install/sysutil/kill_process.h"

#include <cerrno>

#include "install/sysutil/trace_log.h"
#include "platform/process/liveness.h"
#include "platform/process/process.h"
#include "platform/security/file_security.h"

namespace sysutil {

namespace {
constexpr std::uint32_t kEndWaitMs = 10000;
}  // namespace

bool KillTheProcess(std::uint32_t process_id) {
  // The end is tried without the debug privilege too; only the log tells.
  const platform::Win32Error privilege = platform::adjust_privilege("SeDebugPrivilege", true);
  if (privilege != platform::kErrorSuccess)
    WriteCoInstallerLog("KillTheProcess Set debug privilege failed with 0x%08X", privilege);
  if (process_id == 0) {
    WriteCoInstallerLog("KillTheProcess Open Process failed with 0x%08X", 87u);
    return false;
  }
  std::optional<platform::ProcessWatch> process = platform::ProcessWatch::open(process_id);
  if (!process) {
    WriteCoInstallerLog("KillTheProcess Open Process failed with 0x%08X", 87u);
    return false;
  }
  if (!process->terminate()) {
    WriteCoInstallerLog("KillTheProcess Terminate Process failed with 0x%08X", static_cast<unsigned>(errno));
    return false;
  }
  WriteCoInstallerLog("KillTheProcess Terminate Process successful.");
  // Report it ended only once it has, so a caller's next status query agrees.
  return process->wait(kEndWaitMs) == platform::WaitResult::Signaled;
}

}  // namespace sysutil

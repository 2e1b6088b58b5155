// Hiding the installer's Cancel button.
#include "install/custom_actions/toolbox/cancel_button.h"

#include "install/sysutil/trace_log.h"
#include "platform/installer/msi_api.h"

namespace custom_actions {

// Hides the installer's Cancel button by sending a common-data message whose record holds 2 and 0.
// A record that can't be made or filled gives 1603 before anything is sent; otherwise the
// installer's answer is returned. The digit in the two early END lines tells which step failed.
std::uint32_t DisableCancelButton(platform::MsiHandle session) {
  sysutil::WriteTraceLog("DisableCancelButton START");
  platform::ScopedMsiHandle record(platform::MsiCreateRecord(2));
  if (record.get() == platform::kMsiNullHandle) {
    sysutil::WriteTraceLog("DisableCancelButton END ERROR_INSTALL_FAILURE 0");
    return kErrorInstallFailure;
  }
  if (platform::MsiRecordSetInteger(record.get(), 1, 2) != platform::kErrorSuccess ||
      platform::MsiRecordSetInteger(record.get(), 2, 0) != platform::kErrorSuccess) {
    sysutil::WriteTraceLog("DisableCancelButton END ERROR_INSTALL_FAILURE 1");
    return kErrorInstallFailure;
  }
  // The cast turns a negative answer into a large value: -1 is logged as FFFFFFFF.
  const auto result = static_cast<std::uint32_t>(
      platform::MsiProcessMessage(session, platform::kInstallMessageCommonData, record.get()));
  sysutil::WriteTraceLog("DisableCancelButton END: %08X", result);
  return result;
}

}  // namespace custom_actions

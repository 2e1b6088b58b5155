// MRVActions: the custom-action entry points the installer calls, one at a
// time, with its session handle. Each logs to "C:\Log\CustomActions.log" and
// lets no exception out; the work is done by the actions' own libraries.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "install/custom_actions/driver/cleanup_folders.h"
#include "install/custom_actions/driver/driver_actions.h"
#include "install/custom_actions/driver/signal_hw_change.h"
#include "install/custom_actions/driver/stop_request.h"
#include "install/custom_actions/entry_points/installation_folder_actions.h"
#include "install/custom_actions/entry_points/msi_installer_data.h"
#include "install/custom_actions/entry_points/removed_data_actions.h"
#include "install/custom_actions/entry_points/session_toolbox.h"
#include "install/custom_actions/picture/installation_picture.h"
#include "install/custom_actions/toolbox/install_folders.h"
#include "install/custom_actions/toolbox/state_files.h"
#include "install/custom_actions/upgrade/upgrade_actions.h"
#include "install/profile_backup/profile_places.h"
#include "install/sysutil/trace_log.h"
#include "platform/base/bitness.h"
#include "platform/installer/msi_api.h"

// Exports the C functions that Windows Installer calls as custom actions and passes each call on
// to the library that does the work. Every entry runs its body through Guarded, which sets the
// process bitness and turns an exception into a log line and a result chosen by that entry. The
// upgrade entries wrap the session in MsiInstallerData and most driver entries in SessionToolbox;
// the others pass the bare handle or none. No session data is kept here between calls: the
// uninstall rollbacks depend on files that PrepareInstallation left in the temporary install
// folder.
#define MRV_ACTION extern "C" __attribute__((visibility("default"))) std::uint32_t

// Supplies the log name for the trace log code, which only declares it, so each binary linking
// that code defines its own.
const char sysutil::kTraceLogFileName[] = "CustomActions.log";

namespace {

// Windows Installer's code for a fatal error during installation.
constexpr std::uint32_t kErrorInstallFailure = 1603;

// Runs an action; an exception becomes `onFailure`, logged.
template <typename Body>
std::uint32_t Guarded(const char* name, std::uint32_t onFailure, Body&& body) noexcept {
  try {
    // The library ships as x86: its registry view and folders are a 32-bit program's.
    platform::set_process_bitness(platform::Bitness::X86);
    return body();
  } catch (const std::exception& error) {
    sysutil::WriteTraceLog("%s failed: %s", name, error.what());
  } catch (...) {
    sysutil::WriteTraceLog("%s failed", name);
  }
  return onFailure;
}

}  // namespace

MRV_ACTION Initialize(platform::MsiHandle session) {
  return Guarded("Initialize", kErrorInstallFailure, [&] {
    sysutil::WriteTraceLog("Initialize START");
    platform::MsiSetProperty(session, "SEL_INSTALL2", "1");
    const std::uint32_t result = platform::MsiSetProperty(session, "SEL_INSTALL1", "0");
    sysutil::WriteTraceLog("Initialize END: %08X", result);
    return result;
  });
}

MRV_ACTION LaunchInstallationPicture(platform::MsiHandle session) {
  return Guarded("LaunchInstallationPicture", 0, [&] {
    sysutil::WriteTraceLog("LaunchInstallationPicture START");
    std::string model;
    // CustomActionData is how Windows Installer hands data to a deferred action, which cannot read
    // ordinary properties.
    const std::uint32_t read =
        custom_actions::GetProperty(session, "CustomActionData", driver_actions::kCustomActionDataChars, model);
    // The property holds a model, from which the path of its INF is built. If the read fails,
    // nothing is shown and the read's error becomes the action's result.
    if (read == 0) picture::ShowInstallationPagesToUser(custom_actions::GetModelInfPath(model));
    sysutil::WriteTraceLog("LaunchInstallationPicture END: %08X", read);
    return read;
  });
}

MRV_ACTION RestoreProfiles(platform::MsiHandle session) {
  return Guarded("RestoreProfiles", 0, [&] {
    // Lives on the stack for this call only, as the session handle it stores is not valid after
    // the action returns.
    custom_actions_entry::MsiInstallerData installer(session);
    return upgrade::RestoreProfilesAction(installer);
  });
}

MRV_ACTION RestoreProfiles_Rollback(platform::MsiHandle session) {
  return Guarded("RestoreProfiles_Rollback", 0, [&] {
    custom_actions_entry::MsiInstallerData installer(session);
    return upgrade::RestoreProfilesRollback(installer);
  });
}

MRV_ACTION MSIStopRequest(platform::MsiHandle) {
  // Called without arguments, so the default waits apply; the tests pass shorter ones.
  return Guarded("MSIStopRequest", 0, [] { return driver_actions::MSIStopRequestAction(); });
}

MRV_ACTION CleanupFolders(platform::MsiHandle session) {
  return Guarded("CleanupFolders", 0, [&] { return driver_actions::CleanupFoldersAction(session); });
}

MRV_ACTION ProfileVault(platform::MsiHandle session) {
  return Guarded("ProfileVault", 0, [&] {
    custom_actions_entry::MsiInstallerData installer(session);
    return upgrade::ProfileVaultAction(installer);
  });
}

MRV_ACTION PrepareInstallation(platform::MsiHandle session) {
  return Guarded("PrepareInstallation", 0, [&] { return custom_actions_entry::PrepareInstallationAction(session); });
}

// Both numbered rollbacks do the same work and differ only in the name they log. They run the same
// cleanup as CleanupInstallation, which also starts the "stisvc" service.
MRV_ACTION PrepareInstallation_1_Rollback(platform::MsiHandle) {
  return Guarded("PrepareInstallation_1_Rollback", 0,
                 [] { return custom_actions_entry::PrepareInstallationRollback("PrepareInstallation_1_Rollback"); });
}

MRV_ACTION PrepareInstallation_2_Rollback(platform::MsiHandle) {
  return Guarded("PrepareInstallation_2_Rollback", 0,
                 [] { return custom_actions_entry::PrepareInstallationRollback("PrepareInstallation_2_Rollback"); });
}

MRV_ACTION CleanupInstallation(platform::MsiHandle) {
  return Guarded("CleanupInstallation", 0, [] { return custom_actions_entry::CleanupInstallationAction(); });
}

// The uninstall rollbacks also take this function's address as a callback, so a change to its
// signature affects them too.
MRV_ACTION SignalHWChange(platform::MsiHandle session) {
  return Guarded("SignalHWChange", 0, [&] {
    custom_actions::SessionToolbox toolbox(session);
    return driver_actions::SignalHWChangeAction(toolbox);
  });
}

MRV_ACTION InstallDriver(platform::MsiHandle session) {
  // An exception here is reported as kErrorBadEnvironment, whereas the rollback entries log it and
  // return 0.
  return Guarded("InstallDriver", driver_actions::kErrorBadEnvironment, [&] {
    custom_actions::SessionToolbox toolbox(session);
    return driver_actions::InstallDriverAction(session, toolbox);
  });
}

MRV_ACTION UninstallDriver(platform::MsiHandle session) {
  return Guarded("UninstallDriver", driver_actions::kErrorBadEnvironment, [&] {
    custom_actions::SessionToolbox toolbox(session);
    return driver_actions::UninstallDriverAction(session, toolbox);
  });
}

MRV_ACTION CheckReboot(platform::MsiHandle session) {
  return Guarded("CheckReboot", 0, [&] {
    custom_actions::SessionToolbox toolbox(session);
    return driver_actions::CheckRebootAction(session, toolbox);
  });
}

MRV_ACTION InstallDriver_Rollback(platform::MsiHandle session) {
  return Guarded("InstallDriver_Rollback", 0, [&] {
    custom_actions::SessionToolbox toolbox(session);
    return driver_actions::InstallDriverRollback(session, toolbox);
  });
}

MRV_ACTION UninstallDriver_1_Rollback(platform::MsiHandle session) {
  return Guarded("UninstallDriver_1_Rollback", 0, [&] {
    // Has to come before the driver is installed again, and while the temporary folder still holds
    // BinaryTablePaths.ini and the kept files. A file still present at its installed path is left
    // alone.
    custom_actions_entry::PutKeptFilesBack();
    custom_actions::SessionToolbox toolbox(session);
    // The callback is the exported entry itself, so an exception inside it is logged as
    // SignalHWChange and does not unwind into this rollback.
    return driver_actions::UninstallDriverRollback("UninstallDriver_1_Rollback", session, toolbox, &SignalHWChange);
  });
}

MRV_ACTION UninstallDriver_2_Rollback(platform::MsiHandle session) {
  return Guarded("UninstallDriver_2_Rollback", 0, [&] {
    custom_actions_entry::PutKeptFilesBack();
    custom_actions::SessionToolbox toolbox(session);
    return driver_actions::UninstallDriverRollback("UninstallDriver_2_Rollback", session, toolbox, &SignalHWChange);
  });
}

MRV_ACTION KeepRemovedData(platform::MsiHandle session) {
  return Guarded("KeepRemovedData", 0, [&] { return custom_actions_entry::KeepRemovedDataAction(session); });
}

MRV_ACTION KeepRemovedData_Rollback(platform::MsiHandle session) {
  return Guarded("KeepRemovedData_Rollback", 0, [&] { return custom_actions_entry::PutRemovedDataBackAction(session); });
}

// Needs no session: nothing here is selected by model, while keeping and putting back read the
// model list from CustomActionData.
MRV_ACTION DropRemovedData(platform::MsiHandle) {
  return Guarded("DropRemovedData", 0, [] { return custom_actions_entry::DropRemovedDataAction(); });
}

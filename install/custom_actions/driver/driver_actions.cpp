// InstallDriver, UninstallDriver, CheckReboot and their rollbacks.
#include "install/custom_actions/driver/driver_actions.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "install/custom_actions/driver/drvcfg_value.h"
#include "install/custom_actions/driver/installer_tool_run.h"
#include "install/custom_actions/toolbox/state_files.h"
#include "install/profile_backup/hwprops_parking.h"
#include "install/profile_backup/profile_places.h"
#include "install/profile_backup/twain_settings_folders.h"
#include "install/profile_backup/user_profile_keys.h"
#include "install/sysutil/service_control.h"
#include "install/sysutil/trace_log.h"
#include "install/tool/rollback_record.h"
#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"
#include "platform/files/private_profile.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_handle.h"
#include "platform/text/case_fold.h"

namespace driver_actions {

namespace {

using sysutil::WriteTraceLog;

constexpr std::uint32_t kToolNotRun = 0xFFFFFFFF;
constexpr std::uint32_t kInfValueChars = 260;

// The entries of the model list in order: each cut at the next ';'. Empty
// entries (";;", a leading ';') name no model and are passed over.
std::vector<std::string> ModelEntries(std::string_view list) {
  std::vector<std::string> entries;
  while (!list.empty()) {
    const std::size_t end = list.find(';');
    if (end != 0) entries.emplace_back(list.substr(0, end));
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return entries;
}

void LogInfPresence(const char* action, const std::string& inf) {
  const platform::MappedPath path = platform::map_windows_path(inf);
  std::error_code error;
  const bool exists = path && std::filesystem::exists(path.host(), error);
  WriteTraceLog(exists ? "%s: The file %s exists" : "%s: The file %s does not exist", action, inf.c_str());
}

std::string InfString(const std::string& inf, const char* key) {
  char value[kInfValueChars * 4] = {};
  platform::GetPrivateProfileString("Strings", key, "", value, sizeof value, inf.c_str());
  return value;
}

constexpr std::uint32_t kControlCExit = 0xC000013A;  // a process ended by Ctrl+C

// Tells the installer why the tool failed (an error message), so its last
// line names the cause rather than the action's bare result: the folder
// and its state when the tool's run record says them.
void ReportToolFailure(platform::MsiHandle session, std::uint32_t toolResult, const std::string& toolCause) {
  const std::string cause =
      toolResult == kControlCExit ? "the driver installer tool was interrupted (Ctrl+C)"
      : toolResult == platform::kErrorDiskFull
          ? "the disk is full: no room for the driver's files (C:\\Log\\DifXActions.log says how much)"
      : !toolCause.empty() ? "the driver installer tool failed: " + toolCause
                           : std::string();
  if (cause.empty()) return;
  WriteTraceLog("%s", cause.c_str());
  platform::ScopedMsiHandle record(platform::MsiCreateRecord(1));
  if (record.get() == platform::kMsiNullHandle) return;
  platform::MsiRecordSetString(record.get(), 0, cause.c_str());
  platform::MsiProcessMessage(session, platform::kInstallMessageError, record.get());
}

// The model's description (which names the users' button-application
// entries) from its INF; when that can't be read, from the system's
// published copy of an INF of the same model ("oemN.inf"), so an uninstall
// with the INF damaged or gone still takes every user's entries.
std::string ModelDescription(const std::string& inf, const std::string& model) {
  std::string description = InfString(inf, "USBDeviceDesc");
  if (!description.empty() || !profiles::IsModelShortName(model)) return description;
  const std::string folder = platform::known_folder_path(platform::KnownFolder::Windows) + "\\INF\\";
  const platform::MappedPath host = platform::map_windows_path(folder);
  if (!host) return description;
  std::vector<std::string> published;
  std::error_code error;
  for (std::filesystem::directory_iterator it(host.host(), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 7 && platform::ascii_lower(name).starts_with("oem") && platform::ascii_lower(name).ends_with(".inf")) {
      published.push_back(name);
    }
  }
  std::sort(published.begin(), published.end());
  for (const std::string& name : published) {
    if (InfString(folder + name, "HAL_MODEL") != model) continue;
    description = InfString(folder + name, "USBDeviceDesc");
    if (!description.empty()) {
      WriteTraceLog("The model %s is described as '%s' by %s%s", model.c_str(), description.c_str(), folder.c_str(),
                    name.c_str());
      break;
    }
  }
  return description;
}

// The model code the INF names, which names the model's folders, keys and
// the tool's records; the model's short name when the INF is gone, damaged
// or names none that is a plain name (the package names its models by their
// codes).
std::string ModelOfInf(const std::string& inf, const std::string& shortName) {
  const std::string code = InfString(inf, "HAL_MODEL");
  return profiles::IsModelShortName(code) ? code : shortName;
}

// A model name from outside becomes part of paths and keys: refused unless
// it is one plain component.
bool AcceptModel(const char* action, const std::string& model) {
  if (profiles::IsModelShortName(model)) return true;
  WriteTraceLog("%s: the model name '%s' is refused", action, model.c_str());
  return false;
}

// The tool is not in its folder (the folder could not be made): no run of
// it changed anything.
bool ToolMissing(const std::string& folder) {
  const platform::MappedPath tool = platform::map_windows_path(folder + "\\" + InstallerToolName());
  std::error_code error;
  return tool && !std::filesystem::exists(tool.host(), error) && !error;
}

// Why the tool's folder holds no tool: the nearest folder there is can't be
// written ("read-only file system"), or "" when that is not why.
std::string WhyToolFolderUnwritable(const std::string& folder) {
  const platform::MappedPath host = platform::map_windows_path(folder);
  if (!host) return {};
  std::error_code error;
  std::filesystem::path place = host.host();
  while (!std::filesystem::exists(place, error) && place.has_parent_path() && place != place.parent_path()) {
    place = place.parent_path();
  }
  if (::faccessat(AT_FDCWD, place.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return {};
  return errno == EROFS ? "read-only file system" : errno == EACCES || errno == EPERM ? "access denied" : "";
}

// What the tool's own record says of its failure, or why it could not run.
std::string ToolCause(const std::optional<std::string>& folder, const std::string& model) {
  if (!folder) return {};
  std::string cause = installer::RollbackRecord(*folder, model).cause();
  if (cause.empty() && ToolMissing(*folder)) {
    const std::string why = WhyToolFolderUnwritable(*folder);
    if (!why.empty()) cause = "it can't be placed in " + *folder + ": " + why;
  }
  return cause;
}

// Every model's uninstall run in this installation was refused before it
// changed anything, or the tool was never there to run.
bool UninstallWasUntouched(platform::MsiHandle session, ActionToolbox& toolbox) {
  std::string models;
  const std::optional<std::string> folder = toolbox.TempInstallFolder();
  if (!folder ||
      custom_actions::GetProperty(session, "CustomActionData", kCustomActionDataChars, models) != platform::kErrorSuccess) {
    return false;
  }
  if (ToolMissing(*folder)) return true;
  const std::vector<std::string> entries = ModelEntries(models);
  return !entries.empty() && std::all_of(entries.begin(), entries.end(), [&](const std::string& model) {
    if (!profiles::IsModelShortName(model)) return false;
    const installer::RollbackRecord record(*folder, ModelOfInf(toolbox.ModelInfPath(model), model));
    return record.exists() && record.outcome() == installer::RunOutcome::Untouched;
  });
}

}  // namespace

std::uint32_t InstallDriverAction(platform::MsiHandle session, ActionToolbox& toolbox, const ToolWaits& waits) {
  WriteTraceLog("InstallDriver START");
  std::string models;
  const std::uint32_t read = custom_actions::GetProperty(session, "CustomActionData", kCustomActionDataChars, models);
  WriteTraceLog("Install MsiGetProperty: %08X %s", read, models.c_str());
  if (read != platform::kErrorSuccess) {
    WriteTraceLog("InstallDriver END: %08X", read);
    return read;
  }
  std::uint32_t result = 0;
  std::uint32_t toolResult = kToolNotRun;
  bool rebootNeeded = false;
  for (const std::string& model : ModelEntries(models)) {
    if (!AcceptModel("InstallDriver", model)) {
      result = kErrorBadEnvironment;
      break;
    }
    const std::string inf = toolbox.ModelInfPath(model);
    LogInfPresence("InstallDriver", inf);
    if (const std::optional<std::string> folder = toolbox.TempInstallFolder()) {
      toolResult = RunInstallerTool("Install", *folder, "-I", inf, waits.installMs);
      // "Installed, restart needed" is a success whose restart must reach
      // the installer, as it does for an uninstall.
      if (toolResult == 1) {
        toolResult = 0;
        rebootNeeded = true;
      }
    }
    // A tool ended from outside (a kill leaves exit code 1, as a restart
    // request does) never finished its run: its record still says running.
    if (const std::optional<std::string> folder = toolbox.TempInstallFolder(); folder && toolResult <= 1) {
      const installer::RollbackRecord record(*folder, ModelOfInf(inf, model));
      if (record.exists() && record.outcome() == installer::RunOutcome::Running) {
        WriteTraceLog("Install: the tool ended before its run did");
        toolResult = kToolNotRun;
      }
    }
    WriteTraceLog("Install nRet: %08X errMsi: %08X", toolResult, 0u);
    if (toolResult > 1) {
      ReportToolFailure(session, toolResult, ToolCause(toolbox.TempInstallFolder(), ModelOfInf(inf, model)));
      WriteTraceLog("errMsi = ERROR_BAD_ENVIRONMENT");
      result = kErrorBadEnvironment;
      break;
    }
    if (const auto setting = toolbox.ReadWIAOnlyProperty(); setting && profiles::IsModelShortName(setting->first)) {
      WriteDrvcfg(setting->first, setting->second);
    }
  }
  if (rebootNeeded && result == 0) toolbox.SaveRebootRequired(true);
  WriteTraceLog("InstallDriver END: %08X", result);
  return result;
}

std::uint32_t UninstallDriverAction(platform::MsiHandle session, ActionToolbox& toolbox, const ToolWaits& waits) {
  const std::uint32_t keep = toolbox.ReadKeepProfiles();
  WriteTraceLog("Uninstall ReadKeepProfiles: %08X", keep);
  std::string models;
  const std::uint32_t read = custom_actions::GetProperty(session, "CustomActionData", kCustomActionDataChars, models);
  WriteTraceLog("Uninstall MsiGetProperty: %08X %s", read, models.c_str());
  if (read != platform::kErrorSuccess) {
    WriteTraceLog("Uninstall END errMsi: %08X , Reboot: %08X", read, 0u);
    return read;
  }
  std::uint32_t result = 0;
  std::uint32_t toolResult = kToolNotRun;
  bool reboot = false;
  for (const std::string& model : ModelEntries(models)) {
    if (!AcceptModel("UninstallDriver", model)) {
      result = kErrorBadEnvironment;
      break;
    }
    bool profilesSaved = false;
    const std::string inf = toolbox.ModelInfPath(model);
    LogInfPresence("UninstallDriver", inf);
    const std::string halModel = ModelOfInf(inf, model);
    const std::string description = ModelDescription(inf, halModel);
    if (!description.empty() && keep != 0) {
      profiles::CopyProfilesToUpgradeKey();
      profilesSaved = true;
    }
    if (const std::optional<std::string> folder = toolbox.TempInstallFolder()) {
      toolResult = RunInstallerTool("Uninstall", *folder, "-U", inf, waits.uninstallMs);
      if (toolResult == 1) {
        toolResult = 0;
        reboot = true;
      }
    }
    WriteTraceLog("Uninstall nRet: %08X, errMsi: %08X", toolResult, 0u);
    if (toolResult != 0) {
      ReportToolFailure(session, toolResult, ToolCause(toolbox.TempInstallFolder(), halModel));
      result = kErrorBadEnvironment;
      if (profilesSaved) profiles::DeleteScannerBackupKeys();
      break;
    }
    if (profilesSaved) {
      profiles::CopyProfilesFromUpgradeKey();
      profiles::DeleteScannerBackupKeys();
      continue;
    }
    profiles::RemoveButtonAppEntries(description, &sysutil::WriteTraceLog);
    if (halModel.empty() || !AcceptModel("UninstallDriver", halModel)) continue;
    profiles::DeleteHWPropINIFile(halModel, &sysutil::WriteTraceLog);
    DeleteModelKey(halModel);
    profiles::RemoveTwainSettingsFolders(halModel, &sysutil::WriteTraceLog);
  }
  toolbox.DisableCancelButton();
  toolbox.SaveRebootRequired(reboot && result == 0);
  WriteTraceLog("Uninstall END errMsi: %08X , Reboot: %08X", result, reboot ? 1u : 0u);
  return result;
}

std::uint32_t CheckRebootAction(platform::MsiHandle session, ActionToolbox& toolbox) {
  WriteTraceLog("CheckReboot START");
  if (toolbox.ReadRebootRequired()) {
    const std::uint32_t set = platform::MsiSetMode(session, platform::MsiRunMode::RebootAtEnd, true);
    WriteTraceLog("MSIRUNMODE_REBOOTATEND: %08X", set);
  }
  WriteTraceLog("CheckReboot END");
  return 0;
}

// A failed install returns the machine to what it was before: an earlier
// installation (a repair, an upgrade, a second install) gets back the files
// the tool replaced and stays installed; a model this run installed afresh
// is uninstalled, and the files of others it replaced are written back.
// Users' settings and profiles are never touched: the installation that
// failed made none of them.
std::uint32_t InstallDriverRollback(platform::MsiHandle session, ActionToolbox& toolbox, const ToolWaits& waits) {
  WriteTraceLog("InstallDriver_Rollback START <<");
  std::string models;
  const std::uint32_t read = custom_actions::GetProperty(session, "CustomActionData", kCustomActionDataChars, models);
  WriteTraceLog("Rollback MsiGetProperty: %08X %s", read, models.c_str());
  const std::optional<std::string> folder = toolbox.TempInstallFolder();
  std::uint32_t result = 0;
  for (const std::string& model : read == platform::kErrorSuccess && folder ? ModelEntries(models)
                                                                             : std::vector<std::string>{}) {
    if (!AcceptModel("InstallDriver_Rollback", model)) continue;
    const std::string inf = toolbox.ModelInfPath(model);
    const std::string halModel = ModelOfInf(inf, model);
    installer::RollbackRecord record(*folder, halModel);
    if (!record.exists()) {
      WriteTraceLog("InstallDriver_Rollback: nothing of %s was installed by this installation", model.c_str());
      continue;
    }
    if (record.installed_before()) {
      WriteTraceLog("InstallDriver_Rollback: %s was installed before; its files are written back", model.c_str());
    } else if (record.outcome() != installer::RunOutcome::Undone) {
      const std::uint32_t removed = RunInstallerTool("Uninstall", *folder, "-U", inf, waits.uninstallMs);
      WriteTraceLog("InstallDriver_Rollback: uninstall of %s: %08X", model.c_str(), removed);
      if (record.outcome() == installer::RunOutcome::Installed) DeleteModelKey(halModel);
    }
    // What could not be put back is the rollback's failure: the machine is not as before.
    if (!record.restore()) {
      WriteTraceLog("InstallDriver_Rollback: a file or device of %s could not be put back", model.c_str());
      result = kErrorBadEnvironment;
    }
    // An earlier installation's monitor (a tool ended while it had it
    // stopped) runs again; a service that is not installed is not started.
    if (record.installed_before() && sysutil::IsServiceInstalled(halModel + "Monitor")) {
      sysutil::StartService(halModel + "Monitor");
    }
  }
  WriteTraceLog(">> InstallDriver_Rollback END %08X", result);
  return result;
}

std::uint32_t UninstallDriverRollback(const char* name, platform::MsiHandle session, ActionToolbox& toolbox,
                                      std::uint32_t (*signalHardwareChange)(platform::MsiHandle),
                                      const ToolWaits& waits) {
  WriteTraceLog("%s START <<", name);
  // An uninstall the tool refused before it removed anything leaves the
  // driver as it was: installing it again could only disturb it (into a
  // driver store that may still be read-only).
  if (UninstallWasUntouched(session, toolbox)) {
    WriteTraceLog(">> %s END: the uninstall removed nothing; nothing to put back", name);
    return 0;
  }
  const std::uint32_t installed = InstallDriverAction(session, toolbox, waits);
  if (installed == 0 && signalHardwareChange != nullptr) signalHardwareChange(session);
  WriteTraceLog(">> %s END err:%i", name, static_cast<int>(installed));
  // A driver that is not back is the rollback's failure, named in the result.
  return installed;
}

}  // namespace driver_actions

// The tool's main routine: arguments, then the install or uninstall flow.
#include "install/tool/installer_tool.h"

#include <unistd.h>

#include <optional>

#include "install/sysutil/os_version_tests.h"
#include "install/sysutil/service_control.h"
#include "install/sysutil/trace_log.h"
#include "install/tool/driver_files.h"
#include "install/tool/exit_codes.h"
#include "install/tool/file_ops.h"
#include "install/tool/folder_check.h"
#include "install/tool/install_paths_ini.h"
#include "install/tool/model_code.h"
#include "install/tool/old_devices.h"
#include "install/tool/rollback_record.h"
#include "install/tool/stop_jl4_in_scope.h"
#include "platform/difx/driver_store.h"
#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"

namespace installer {
namespace {

using sysutil::WriteTraceLog;

// An exit code, and whether the usage line follows it.
struct Outcome {
  int code = 0;
  bool usage_line = false;
  Outcome(int exit_code) : code(exit_code), usage_line(exit_code != 0 && exit_code != 1) {}  // NOLINT
  static Outcome Quiet(int exit_code) {
    Outcome outcome(exit_code);
    outcome.usage_line = false;
    return outcome;
  }
};

struct Model {
  std::string code;
  std::string device_description;
};

void ChangeToInfFolder(const std::string& inf_path) {
  const std::size_t slash = inf_path.rfind('\\');
  if (slash == std::string::npos) return;
  const platform::MappedPath folder = platform::map_windows_path(inf_path.substr(0, slash + 1));
  if (folder && ::chdir(folder.host().c_str()) != 0) WriteTraceLog("Cannot change to the folder of %s", inf_path.c_str());
}

// "...\\DUNE9X.inf" -> "DUNE9X".
std::string ModelOfInfName(const std::string& inf_path) {
  std::string name = inf_path.substr(inf_path.find_last_of("\\/") + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

bool RefuseModel(const Model& model) {
  if (IsValidModelCode(model.code)) return false;
  WriteTraceLog("HAL_MODEL '%s' is not a valid model code: nothing done", model.code.c_str());
  return true;
}

Outcome Install(const std::string& inf, const Model& model, InstallerSteps& steps, const ToolContext& context) {
  WriteTraceLog("Installing: %s\n", inf.c_str());
  if (!PathExists(inf)) {
    WriteTraceLog("%s file does not exist - return ERROR_BAD_ENVIRONMENT\n", inf.c_str());
    return kExitInfMissing;
  }
  if (RefuseModel(model)) return kExitInvalidModel;
  if (context.tool_folder) {
    const DiskRoom room = RoomForInstallPass(sysutil::Is64BitWindows(), *context.tool_folder, kBinaryTablePathsIni);
    if (!room.enough()) {
      WriteTraceLog("Install: the disk is full: %llu bytes needed, %llu free; nothing done",
                    static_cast<unsigned long long>(room.needed), static_cast<unsigned long long>(room.available));
      return kExitDiskFull;
    }
  }
  // What this run replaces is kept beside the tool, for its own undo and for
  // the custom actions' rollback, which restores an earlier installation
  // instead of removing it.
  std::optional<RollbackRecord> record;
  if (context.tool_folder) {
    record.emplace(*context.tool_folder, model.code);
    if (!record->begin(HoldsSharedUtilsDll(model.code))) {
      WriteTraceLog("Install: the rollback record cannot be written; nothing done");
      return kExitListedFilesFailed;
    }
  }
  RollbackRecord* const kept = record ? &*record : nullptr;
  steps.DeleteOldDevices(inf, kept);
  PassResult listed;
  SharedUtilsUse utils = SharedUtilsUse::AlreadyCounted;
  // The shared library's folder, when this run makes it, goes again with an undo.
  const std::string utils_folder = FolderOf(SharedUtilsDllPath());
  const bool utils_folder_existed = PathExists(utils_folder);
  if (context.tool_folder) {
    listed = RunInstallPathsINI(true, sysutil::Is64BitWindows(), model.code, *context.tool_folder, kBinaryTablePathsIni,
                                kept);
    if (listed.failed.empty()) utils = InstallSharedUtilsDll(model.code, *context.tool_folder, kept);
  }
  // A failed install takes back what this run added, so nothing is left
  // counted or registered for a model that is not installed, and writes
  // back what it replaced. The custom actions' rollback then finds nothing
  // of this run to release twice.
  auto undo = [&] {
    WriteTraceLog("Install failed: taking back what this run added");
    if (utils == SharedUtilsUse::Counted) ReleaseSharedUtilsDll(model.code);
    UndoInstalledEntries(listed.added, model.code);
    // The folders made for files that never arrived go too (only when empty).
    for (const BinaryTablePathsLine& entry : listed.failed) {
      if (!entry.sub_folders.empty()) RemoveEmptyDestinationFolders(entry.base_folder, entry.sub_folders);
    }
    if (!utils_folder_existed) RemoveFolder(utils_folder);  // only when empty
    if (record) {
      if (!record->restore()) WriteTraceLog("Install failed: a replaced file could not be written back");
      record->set_outcome(RunOutcome::Undone);
      // The earlier installation's monitor, stopped while its program was
      // replaced, runs again as it did.
      const std::string monitor = MonitorServiceOfModel(model.code);
      if (record->installed_before() && !monitor.empty()) sysutil::StartService(monitor);
    }
  };
  if (!listed.failed.empty() || utils == SharedUtilsUse::Failed) {
    for (const BinaryTablePathsLine& entry : listed.failed) {
      WriteTraceLog("Listed file not installed: %s", entry.dest_path().c_str());
    }
    // A folder that can't be written is named; another failure is the log's to tell.
    const std::string file = listed.failed.empty() ? SharedUtilsDllPath() : listed.failed.front().dest_path();
    const std::string why = WhyNotWritable(FolderOf(file));
    if (record && !why.empty()) record->set_cause(file + " can't be installed: " + why);
    undo();
    return kExitListedFilesFailed;
  }

  if (record) KeepUnboundDevices(inf, *record);
  bool restart_needed = false;
  const std::uint32_t result = steps.DriverPackageInstall(inf, restart_needed);
  WriteTraceLog("Install DriverPackageInstall: %s %08X", inf.c_str(), result);
  if (result == kDifxNoSuchDevinst) {
    WriteTraceLog("Device not currently connected.");
  } else if (result != 0) {
    // A store that can't be written is named; another failure is the log's to tell.
    const std::string store = platform::difx::driver_store_folder();
    std::string why = WhyNotWritable(store);
    if (why.empty()) why = WhyNotWritable(platform::known_folder_path(platform::KnownFolder::Windows) + "\\INF");
    if (record && !why.empty()) record->set_cause("the driver package can't be installed into " + store + ": " + why);
    undo();
    return static_cast<int>(result);
  }
  // The devices removed before come back before the monitor starts: it
  // must find the scanner served, not install it a second device.
  if (record && !record->restore_devices()) {
    WriteTraceLog("Install: a device removed before the install was not bound again");
  }
  const std::string monitor = MonitorServiceOfModel(model.code);
  if (!monitor.empty()) sysutil::StartService(monitor);
  if (context.tool_folder) InstallHelpFolders(model.code, *context.tool_folder);
  if (record) record->set_outcome(RunOutcome::Installed);
  WriteTraceLog("Result: Operation successful.%s", restart_needed ? " (reboot required)" : "");
  WriteTraceLog("\n");
  return restart_needed ? kExitRestartNeeded : kExitSuccess;
}

// The driver store's copy of the model INF, as installed; nullopt without one.
std::optional<std::string> StoredInf(const std::string& inf, InstallerSteps& steps) {
  std::string stored;
  try {
    if (steps.DriverPackageGetPath(inf, stored) == 0 && PathExists(stored)) return stored;
  } catch (...) {
    WriteTraceLog("DriverPackageGetPath threw an exception");
  }
  return std::nullopt;
}

// The valid model code of the driver store's copy of the INF.
std::optional<std::string> ModelOfStoredInf(const std::string& inf, InstallerSteps& steps) {
  const std::optional<std::string> stored = StoredInf(inf, steps);
  if (!stored) return std::nullopt;
  std::optional<std::string> code = steps.FindInfString(*stored, "HAL_MODEL");
  if (!code || !IsValidModelCode(*code)) return std::nullopt;
  return code;
}

// `inf_usable`: the INF is there and names the model; otherwise the devices
// are found by the driver store's copy.
Outcome Uninstall(const std::string& inf, bool inf_usable, const Model& model, InstallerSteps& steps,
                  const ToolContext& context) {
  if (RefuseModel(model)) return kExitInvalidModel;
  bool restart_marked = false;
  bool difx_restart = false;
  std::uint32_t difx_failure = 0;
  // The devices the removal takes are kept beside the tool: an uninstall
  // rolled back installs the driver again, and that install puts them back
  // bound, with their HAL copies and services. A record already there is an
  // install's of this installation, undone by its own rollback.
  std::optional<RollbackRecord> record;
  if (context.tool_folder) {
    record.emplace(*context.tool_folder, model.code);
    if (record->exists() || !record->begin(true)) record.reset();
  }
  // Nothing is removed unless every folder the removal changes can be
  // changed: a read-only driver store found after the files went would
  // leave a scanner without its driver, which the rollback's install can't
  // put back into that store either.
  if (context.tool_folder) {
    const std::optional<std::string> refused =
        FirstUnchangeable(FoldersAnUninstallChanges(model.code, *context.tool_folder, StoredInf(inf, steps)));
    if (refused) {
      WriteTraceLog("Uninstall: %s can't be changed; nothing removed", refused->c_str());
      if (record) record->set_outcome(RunOutcome::Untouched);
      RollbackRecord(*context.tool_folder, model.code).set_cause(*refused + "; nothing was removed");
      return Outcome::Quiet(kExitFolderUnchangeable);
    }
  }
  {
    const CStopJL4InScope button_monitor;
    if (context.tool_folder) {
      RunInstallPathsINI(false, sysutil::Is64BitWindows(), model.code, *context.tool_folder, kBinaryTablePathsIni);
    }
    // Without its INF, or with a damaged one, the devices are found by the
    // driver store's copy.
    std::string device_inf = inf;
    if (!inf_usable || !PathExists(inf)) device_inf = StoredInf(inf, steps).value_or(inf);
    try {
      const std::uint32_t removed = steps.InfUninstall(sysutil::IsWindows2000(), device_inf, record ? &*record : nullptr);
      WriteTraceLog("INFUninstall returned 0x%08X", removed);
    } catch (...) {
      WriteTraceLog("INFUninstall threw an exception");
      return Outcome::Quiet(kExitUnrecognizedAction);
    }

    WriteTraceLog("Uninstall START DriverPackageGetPath: %s ", inf.c_str());
    std::string stored;
    std::uint32_t status = kDifxNotInStore;
    try {
      status = steps.DriverPackageGetPath(inf, stored);
      WriteTraceLog("Uninstall END DriverPackageGetPath: %s Err:%08X:%i", stored.c_str(), status,
                    static_cast<int>(status));
    } catch (...) {
      WriteTraceLog("InstallObject.DriverPackageGetPath threw an exception");
      status = kDifxNotInStore;
    }
    if (status == kDifxNotInStore) {
      CleanDriverStorePerModel(model.code);
    } else if (status == 0) {
      WriteTraceLog("Uninstalling: %s", stored.c_str());
      const std::uint32_t result = steps.DriverPackageUninstall(stored, difx_restart);
      WriteTraceLog("Uninstall DriverPackageUninstall: %s %08X", stored.c_str(), result);
      // The restart need comes from DIFx's flag; a failure is reported.
      if (result != 0) difx_failure = result;
    }
    RemoveHelpFolders(model.code);
    ReleaseSharedUtilsDll(model.code);
    steps.RemoveGhostStorageDevices(model.code);
    if (DeleteModelFiles(model.code) == 1) restart_marked = true;
  }
  if (difx_failure != 0) return static_cast<int>(difx_failure);
  if (restart_marked) return kExitRestartNeeded;
  WriteTraceLog("Result: Operation successful.%s", difx_restart ? " (reboot required)" : "");
  WriteTraceLog("\n");
  return difx_restart ? kExitRestartNeeded : kExitSuccess;
}

Outcome Dispatch(const std::vector<std::string>& arguments, InstallerSteps& steps, const ToolContext& context) {
  if (arguments.size() < 3) {
    WriteTraceLog("Result: Not enough parameters");
    return kExitNotEnoughParameters;
  }
  if (arguments.size() > 3) {
    WriteTraceLog("Result: Too many parameters");
    return kExitTooManyParameters;
  }
  if (!steps.LoadDifx()) return kExitNoDifxLibrary;
  const std::string& action = arguments[1];
  const std::string& inf = arguments[2];
  ChangeToInfFolder(inf);
  Model model;
  model.code = steps.FindInfString(inf, "HAL_MODEL").value_or("");
  model.device_description = steps.FindInfString(inf, "USBDeviceDesc").value_or("");
  const bool uninstall = action == "-u" || action == "-U";
  // An installation whose INF was deleted or damaged must still come off.
  // A model code that is not a plain name is never used: the model is taken
  // from the package's own records instead, the driver store's copy of the
  // INF, or else the name the package gave the INF.
  bool inf_usable = true;
  if (uninstall && !IsValidModelCode(model.code)) {
    inf_usable = false;
    if (PathExists(inf)) WriteTraceLog("%s names no valid model code: the INF is damaged", inf.c_str());
    model.code = ModelOfStoredInf(inf, steps).value_or(ModelOfInfName(inf));
    WriteTraceLog("Uninstalling the model %s from the package's records", model.code.c_str());
  }
  if (action == "-i" || action == "-I") return Install(inf, model, steps, context);
  if (uninstall) return Uninstall(inf, inf_usable, model, steps, context);
  WriteTraceLog("Result: Unrecognized action.");
  return kExitUnrecognizedAction;
}

}  // namespace

std::string MonitorServiceOfModel(const std::string& model) {
  if (model == "DUNE9X") return "DUNE9XMonitor";
  if (model == "DUNE7") return "DUNE7Monitor";
  return {};
}

int RunInstallerTool(const std::vector<std::string>& arguments, InstallerSteps& steps, const ToolContext& context) {
  WriteTraceLog("DIFx Command Utility");
  Outcome outcome(kExitUnrecognizedAction);
  try {
    outcome = Dispatch(arguments, steps, context);
  } catch (const std::exception& error) {
    WriteTraceLog("Unexpected failure: %s", error.what());
  }
  if (outcome.usage_line) {
    WriteTraceLog("Error: 0x%08X\n\tUsage: %s [-i|-I|-u|-U] [<full path to inf>]",
                  static_cast<std::uint32_t>(outcome.code), arguments.empty() ? "" : arguments[0].c_str());
  }
  return outcome.code;
}

}  // namespace installer

// ProfileVault and RestoreProfiles, and the version test that picks between
// parking the profiles and leaving the keep marker.
#include "install/custom_actions/upgrade/upgrade_actions.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/product/product_identity.h"
#include "install/custom_actions/upgrade/product_version.h"
#include "install/custom_actions/upgrade/windows_identity.h"
#include "install/profile_backup/guarded_files.h"
#include "install/profile_backup/hwprops_parking.h"
#include "install/profile_backup/profile_places.h"
#include "install/profile_backup/twain_settings_folders.h"
#include "install/profile_backup/user_profile_keys.h"
#include "install/sysutil/trace_log.h"
#include "platform/files/file_handle.h"
#include "platform/files/path_mapping.h"
#include "platform/files/placed_file.h"
#include "platform/process/process.h"
#include "platform/registry/registry_key.h"

namespace upgrade {

namespace {

namespace fs = std::filesystem;
using sysutil::WriteTraceLog;

// Parks users' profiles and scanner settings before an older product version is replaced, and puts
// them back afterwards. ProfileVaultAction asks IsOlderVersionBeingUpgraded and then either
// extracts and runs the backup tool or leaves the keep marker. RestoreProfilesAction and
// RestoreProfilesRollback bring back each model's files, then the profiles in the registry, and
// clear the parking place last. The actions share no variables: what lies parked on disk and in
// the registry links them. All three return 0 even when a step fails, so a failed backup or
// restore doesn't stop the installation.
std::string PropertyOrEmpty(InstallerData& installer, std::string_view name) {
  std::string value;
  if (installer.GetProperty(name, value) != platform::kErrorSuccess) value.clear();
  return value;
}

// Starts the extracted tool hidden with the model list as its one argument
// (never through a shell) and waits for it to finish; a tool that outruns
// its time is ended, so nothing moves folders behind the installation.
void RunBackupTool(std::string_view verb, const std::string& program, const std::string& models,
                   std::uint32_t timeoutMs) {
  const platform::MappedPath host = platform::map_windows_path(program);
  if (!host) return;
  ::chmod(host.host().c_str(), 0700);
  platform::SpawnOptions options;
  options.program = host.host();
  // The first entry is the program's own name by convention, so the model list arrives as the
  // tool's first real argument.
  options.arguments = {"ProfileVault.exe", models};
  platform::SpawnResult started = platform::Process::spawn(options);
  if (!started.process) {
    // A string_view need not end in a null character, so the length goes in as the precision,
    // which must be an int.
    WriteTraceLog("ProfileVault ShellExecuteEx '%.*s' failed: %08X", static_cast<int>(verb.size()), verb.data(),
                  started.error);
    return;
  }
  if (started.process->wait(timeoutMs) == platform::WaitResult::Timeout) {
    WriteTraceLog("ProfileVault: the backup tool did not end within %u ms and was stopped", timeoutMs);
    started.process->terminate(platform::kStillActive);
    // Waits until the stopped tool is really gone; the caller removes its program file and the
    // installation goes on only after that.
    started.process->wait(platform::kInfinite);
  }
}

// Leaves an empty marker file in the temporary install folder, creating the folder first because
// nothing on this path has done so. If no folder can be found, the action goes on without a
// marker.
void WriteKeepMarker(InstallerData& installer) {
  const std::optional<std::string> folder = installer.TempInstallFolder();
  if (!folder) return;
  platform::create_windows_directories(*folder);
  const platform::MappedPath marker = platform::map_windows_path(*folder + "\\" + kKeepProfilesMarker);
  if (marker) platform::place_file(marker.host(), {}, platform::kHostFileMode);
}

// The parking place goes with what it held, once all of it came back.
void DropEmptyParkingPlace() {
  const std::string parked = profiles::ParkedHWPropsFolder();
  // The parent folder is tried only after the inner one went. An HWProps.ini that wasn't brought
  // back keeps both in place.
  if (!parked.empty() && profiles::RemoveEmptyFolder(parked) == platform::kErrorSuccess) {
    profiles::RemoveEmptyFolder(parked.substr(0, parked.rfind('\\')));
  }
}

}  // namespace

bool IsOlderVersionBeingUpgraded(InstallerData& installer) {
  const std::string product = PropertyOrEmpty(installer, "OLDERVERSIONBEINGUPGRADED");
  // The product code names one key; anything that climbs or nests is no code.
  if (product.empty() || product.find('\\') != std::string::npos) return false;
  std::string limitText;
  // The default stands in only for a failed read. A property that reads as empty goes on to
  // ParseVersionLimit, which makes it 1.0.0.
  if (installer.GetProperty("UPGR_PROFILES_PROD_VER", limitText) != platform::kErrorSuccess) {
    limitText = kDefaultProfilesLimit;
  }
  const ProductVersion limit = ParseVersionLimit(limitText);

  platform::RegistryKey uninstall;
  // The view is named outright because a 64-bit process would otherwise read the 64-bit Uninstall
  // key and miss a product registered in the 32-bit one.
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open(product::UninstallKeyOf(product), platform::kKeyRead | platform::kKeyWow64_32Key, uninstall) !=
      platform::kErrorSuccess) {
    return false;
  }
  std::string displayVersion;
  platform::RegType type = platform::kRegNone;
  // Only a plain string is accepted; the same text stored as an expandable string gives false.
  if (uninstall.get_string("DisplayVersion", displayVersion, &type) != platform::kErrorSuccess ||
      type != platform::kRegSz) {
    return false;
  }
  const std::optional<ProductVersion> installed = ParseProductVersion(displayVersion);
  return installed && IsVersionBelow(*installed, limit);
}

std::uint32_t ProfileVaultAction(InstallerData& installer, std::uint32_t toolTimeoutMs) {
  WriteTraceLog("ProfileVault START");
  // Comes before the tool starts, so the user can't cancel while folders are being moved.
  installer.DisableCancelButton();
  if (IsOlderVersionBeingUpgraded(installer)) {
    std::string models;
    const platform::Win32Error read = installer.GetProperty("UPGR_SHORT_NAME", models);
    WriteTraceLog("ProfileVault MsiGetProperty: %08X %s", read, models.c_str());
    // Without a readable model list no folder is asked for, and both branches below are skipped.
    const std::optional<std::string> folder =
        read == platform::kErrorSuccess ? installer.TempInstallFolder() : std::nullopt;
    // The tool runs with raised rights: it is written only into a folder
    // no one else can write to, where it can't be swapped before it starts.
    if (folder && profiles::EnsurePrivateFolder(*folder) != platform::kErrorSuccess) {
      WriteTraceLog("ProfileVault: the folder %s is open to others; the backup tool is not run", folder->c_str());
    } else if (folder) {
      const std::string program = *folder + "\\ProfileVault.exe";
      installer.ExtractBinary(kBackupToolKey, program);
      const fs::path host = profiles::MapWithoutLinks(program);
      std::error_code ignored;
      // symlink_status looks at the entry itself, so a symbolic link in the program's place is no
      // regular file and isn't run. An extraction that left no file ends here too.
      if (!host.empty() && fs::is_regular_file(fs::symlink_status(host, ignored))) {
        RunBackupTool(ChooseElevationVerb(IsUserAdministrator(), IsLaterNT5Windows(), IsLaterNT6Windows(),
                                          IsEnableLUA()),
                      program, models, toolTimeoutMs);
        // The program has to go first, since the folder is removed only when it is empty.
        fs::remove(host, ignored);
        profiles::RemoveEmptyFolder(*folder);
      }
    }
  } else {
    WriteKeepMarker(installer);
  }
  WriteTraceLog("ProfileVault END");
  return 0;
}

std::uint32_t RestoreProfilesAction(InstallerData& installer) {
  WriteTraceLog("RestoreProfiles START");
  std::string models;
  const platform::Win32Error read = installer.GetProperty("CustomActionData", models);
  WriteTraceLog("RestoreProfiles MsiGetProperty: %08X %s", read, models.c_str());
  if (read == platform::kErrorSuccess) {
    for (const std::string& model : profiles::SplitModelList(models)) {
      profiles::RestoreTwainSettingsFolders(model);
      profiles::RestoreHWPropsFromCommonAppData(model);
    }
  }
  // Runs once and outside the check above, because the registry profiles don't depend on the model
  // list and come back even when it can't be read.
  profiles::RestoreProfilesFromUpgradeKey();
  // Has to come last: the parking folder can be empty only after the loop has taken each model's
  // file out of it.
  DropEmptyParkingPlace();
  WriteTraceLog("RestoreProfiles END");
  return 0;
}


// Follows the same order as RestoreProfilesAction, from the same CustomActionData list, but is
// choosier about HWProps.ini.
std::uint32_t RestoreProfilesRollback(InstallerData& installer) {
  WriteTraceLog("RestoreProfiles_Rollback START <<");
  std::string models;
  if (installer.GetProperty("CustomActionData", models) == platform::kErrorSuccess) {
    for (const std::string& model : profiles::SplitModelList(models)) {
      profiles::RestoreTwainSettingsFolders(model);
      const fs::path parked = profiles::MapWithoutLinks(profiles::ParkedHWPropsPath(model));
      std::error_code error;
      // Only a model with a parked entry is restored; for one without, the HWProps.ini step is
      // skipped.
      if (!parked.empty() && fs::exists(fs::symlink_status(parked, error))) profiles::RestoreHWPropsFromCommonAppData(model);
    }
  }
  profiles::RestoreProfilesFromUpgradeKey();
  // The failed installation leaves nothing.
  DropEmptyParkingPlace();
  WriteTraceLog(">> RestoreProfiles_Rollback END");
  return 0;
}

}  // namespace upgrade

// Users' data of an uninstall kept for its rollback.
#include "install/custom_actions/entry_points/removed_data_actions.h"

#include <optional>
#include <string>
#include <vector>

#include "install/custom_actions/entry_points/package_file_places.h"
#include "install/custom_actions/toolbox/install_folders.h"
#include "install/custom_actions/toolbox/state_files.h"
#include "install/profile_backup/profile_places.h"
#include "install/profile_backup/removed_data_aside.h"
#include "install/sysutil/trace_log.h"
#include "platform/files/private_profile.h"

namespace custom_actions_entry {

namespace {

using sysutil::WriteTraceLog;

constexpr std::uint32_t kCustomActionDataChars = 1024;
constexpr std::uint32_t kInfValueChars = 260;

std::string InfString(const std::string& inf, const char* key) {
  char value[kInfValueChars * 4] = {};
  platform::GetPrivateProfileString("Strings", key, "", value, sizeof value, inf.c_str());
  return value;
}

// Calls `perModel` with each model's code (the INF's HAL_MODEL, else its
// short name) and its device description, as UninstallDriver names them.
template <typename PerModel>
void ForEachModel(const char* action, platform::MsiHandle session, PerModel&& perModel) {
  std::string models;
  const std::uint32_t read = custom_actions::GetProperty(session, "CustomActionData", kCustomActionDataChars, models);
  WriteTraceLog("%s MsiGetProperty: %08X %s", action, read, models.c_str());
  if (read != 0) return;
  for (const std::string& model : profiles::SplitModelList(models)) {
    const std::string inf = custom_actions::GetModelInfPath(model);
    const std::string code = InfString(inf, "HAL_MODEL");
    perModel(code.empty() ? model : code, InfString(inf, "USBDeviceDesc"));
  }
}

// Where the installer tool places the package's files, as BinaryTablePaths.ini
// in the temporary install folder lists them.
std::vector<std::string> PackageFiles() {
  std::vector<std::string> files;
  const std::optional<std::string> folder = custom_actions::GetTempInstallFolder();
  if (!folder) return files;
  for (const PackageFilePlace& place : PackageFilePlaces(*folder + "\\BinaryTablePaths.ini")) {
    files.push_back(place.installed);
  }
  return files;
}

}  // namespace

std::uint32_t KeepRemovedDataAction(platform::MsiHandle session) {
  WriteTraceLog("KeepRemovedData START");
  ForEachModel("KeepRemovedData", session, [](const std::string& model, const std::string& description) {
    profiles::KeepRemovedDataAside(model, description);
    // The tool's removal deletes them and the rollback's installation makes
    // them again, taking over any that are there already.
    profiles::KeepFilesSecurityAside(PackageFiles());
  });
  WriteTraceLog("KeepRemovedData END");
  return 0;
}

std::uint32_t PutRemovedDataBackAction(platform::MsiHandle session) {
  WriteTraceLog("KeepRemovedData_Rollback START <<");
  ForEachModel("KeepRemovedData_Rollback", session,
               [](const std::string& model, const std::string&) { profiles::PutRemovedDataBack(model); });
  WriteTraceLog(">> KeepRemovedData_Rollback END");
  return 0;
}

std::uint32_t DropRemovedDataAction() {
  WriteTraceLog("DropRemovedData START");
  profiles::DropRemovedDataAside();
  WriteTraceLog("DropRemovedData END");
  return 0;
}

}  // namespace custom_actions_entry

// Empty program folders removed after an uninstall.
#include "install/custom_actions/driver/cleanup_folders.h"

#include <string>

#include "install/custom_actions/toolbox/state_files.h"
#include "install/profile_backup/guarded_files.h"
#include "install/profile_backup/profile_places.h"
#include "install/sysutil/trace_log.h"

namespace driver_actions {

namespace {

// Reads the model list from CustomActionData and tries to remove each model's program folder, then
// the folder above it. Failures are only logged and the action still returns 0, so leftover
// folders can't fail the uninstall.
constexpr std::uint32_t kCleanupDataChars = 1022;

void RemoveFolder(const std::string& folder) {
  const platform::Win32Error removed = profiles::RemoveEmptyFolder(folder);
  if (removed != platform::kErrorSuccess) {
    sysutil::WriteTraceLog("CleanupFolders RemoveDirectory '%s' failed width %08X", folder.c_str(), removed);
  }
}

}  // namespace

std::uint32_t CleanupFoldersAction(platform::MsiHandle session) {
  sysutil::WriteTraceLog("CleanupFolders START");
  std::string models;
  const std::uint32_t read = custom_actions::GetProperty(session, "CustomActionData", kCleanupDataChars, models);
  sysutil::WriteTraceLog("CleanupFolders MsiGetProperty: %08X %s", read, models.c_str());
  if (read == 0) {
    for (const std::string& model : profiles::SplitModelList(models)) {
      const std::string folder = profiles::ModelFolder(model);
      // Without a model folder the one above is not tried for this entry either.
      if (folder.empty()) continue;
      RemoveFolder(folder);
      // Comes after the model's folder, since it can be empty only once that is gone. It is tried
      // for each model, so the last removal can clear it.
      RemoveFolder(profiles::ProgramBaseFolder() + "Kestrelon");
    }
  }
  sysutil::WriteTraceLog("CleanupFolders END");
  return 0;
}

}  // namespace driver_actions

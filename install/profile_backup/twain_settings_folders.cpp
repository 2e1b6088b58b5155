// Per-user TWAIN settings folders across an upgrade.
#include "install/profile_backup/twain_settings_folders.h"

#include <string>

#include "install/profile_backup/guarded_files.h"
#include "install/profile_backup/profile_places.h"
#include "platform/files/file_operations.h"
#include "platform/files/pending_file_operations.h"

namespace profiles {

namespace {

template <typename PerUser>
void ForEachUserFolder(std::string_view model, PerUser&& perUser) {
  if (!IsModelShortName(model)) return;
  const std::optional<UserFolders> folders = FindUserFolders();
  if (!folders) return;
  for (const std::string& user : ListUserFolders(*folders)) perUser(*folders, user);
}

}  // namespace

void RenameTwainSettingsFolders(std::string_view model) {
  ForEachUserFolder(model, [&](const UserFolders& folders, const std::string& user) {
    const std::string folder = TwainSettingsFolder(folders, user, model);
    RenameNoReplace(folder, folder + kParkedFolderSuffix);
  });
}

void RestoreTwainSettingsFolders(std::string_view model) {
  ForEachUserFolder(model, [&](const UserFolders& folders, const std::string& user) {
    const std::string folder = TwainSettingsFolder(folders, user, model);
    RenameNoReplace(folder + kParkedFolderSuffix, folder);
  });
}

void RemoveTwainSettingsFolders(std::string_view model, void (*log)(const char* format, ...)) {
  ForEachUserFolder(model, [&](const UserFolders& folders, const std::string& user) {
    const std::string folder = TwainSettingsFolder(folders, user, model);
    if (log != nullptr) log("DeleteDirectory: %s", folder.c_str());
    // What can't go now (a read-only folder) goes at the next start, and
    // the installer names it and removes it at its next run.
    const bool left = DeleteTree(folder) != platform::kErrorSuccess &&
                      platform::leave_tree_to_next_start(folder) == platform::kErrorSuccess;
    if (left && log != nullptr) log("DeleteDirectory: %s left to the next start", folder.c_str());
    // Only empty folders go; other models' settings keep theirs.
    for (const std::string& parent : {TwainFolder(folders, user), KestrelonUserFolder(folders, user)}) {
      if (log != nullptr) log("RemoveDirectory: %s", parent.c_str());
      if (RemoveEmptyFolder(parent) != platform::kErrorSuccess && left) {
        platform::move_file(parent, "", platform::kMoveFileDelayUntilReboot);
      }
    }
  });
}

}  // namespace profiles

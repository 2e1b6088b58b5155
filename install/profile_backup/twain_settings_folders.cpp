// Per-user TWAIN settings folders across an upgrade.
#include "install/profile_backup/twain_settings_folders.h"

#include <string>

#include "install/profile_backup/guarded_files.h"
#include "install/profile_backup/profile_places.h"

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
    DeleteTree(folder);
    // Only empty folders go; other models' settings keep theirs.
    for (const std::string& parent : {TwainFolder(folders, user), KestrelonUserFolder(folders, user)}) {
      if (log != nullptr) log("RemoveDirectory: %s", parent.c_str());
      RemoveEmptyFolder(parent);
    }
  });
}

}  // namespace profiles

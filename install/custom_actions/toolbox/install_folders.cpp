// The custom actions' folders and the check that the temporary one is ours.
#include "install/custom_actions/toolbox/install_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include "install/profile_backup/profile_places.h"
#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"

namespace custom_actions {

namespace {

constexpr mode_t kPrivateFolderMode = 0700;

std::optional<std::string> CommonAppData() {
  std::string folder = platform::known_folder_path(platform::KnownFolder::CommonAppData);
  if (folder.empty()) return std::nullopt;
  return folder;
}

// A folder of ours that no one else can write to (so nothing can be planted
// beside the programs and libraries extracted into it); true when missing.
bool IsSafeOrMissing(const std::string& folder) {
  platform::MappedPath mapped = platform::map_windows_path(folder);
  if (!mapped) return false;
  struct stat info;
  if (::lstat(mapped.host().c_str(), &info) != 0) return true;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<std::string> GetTempInstallFolder() {
  std::optional<std::string> common = CommonAppData();
  if (!common) return std::nullopt;
  std::string folder = *common + "\\MRVDrvInstall";
  if (!IsSafeOrMissing(folder)) return std::nullopt;
  return folder;
}

bool PrepareTempInstallFolder(const std::string& folder) {
  platform::MappedPath mapped = platform::map_windows_path(folder);
  if (!mapped || !IsSafeOrMissing(folder)) return false;
  if (platform::create_windows_directories(folder) != platform::kErrorSuccess) return false;
  // Only the installation itself reads the folder, so its files are private too.
  if (::chmod(mapped.host().c_str(), kPrivateFolderMode) != 0) return false;
  return IsSafeOrMissing(folder);
}

std::string GetModelInfPath(std::string_view model) {
  if (!profiles::IsModelShortName(model)) return {};
  const std::string folder = profiles::ModelFolder(model);
  if (folder.empty()) return std::string(model);
  return folder + "\\Drivers\\" + std::string(model) + ".inf";
}

std::optional<std::string> GetRebootMarkerPath() {
  std::optional<std::string> common = CommonAppData();
  if (!common) return std::nullopt;
  return *common + "\\MRVDRVReboot.txt";
}

}  // namespace custom_actions

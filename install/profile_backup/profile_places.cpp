// Users' folders, model folders and the parking places of an upgrade.
#include "install/profile_backup/profile_places.h"

#include <filesystem>
#include <system_error>

#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"
#include "platform/process/system_info.h"
#include "settings_ui/driver_page/hwprops.h"
#include "settings_ui/module/module_names.h"

namespace profiles {

namespace fs = std::filesystem;

std::optional<UserFolders> SplitLocalAppData(std::string_view path) {
  const std::size_t drive = path.find(":\\");
  if (drive == std::string_view::npos) return std::nullopt;
  const std::size_t rootEnd = path.find('\\', drive + 2);
  if (rootEnd == std::string_view::npos) return std::nullopt;
  const std::size_t tail = path.find('\\', rootEnd + 1);
  if (tail == std::string_view::npos || tail == rootEnd + 1) return std::nullopt;
  return UserFolders{std::string(path.substr(0, rootEnd + 1)), std::string(path.substr(tail))};
}

// The tail comes from this process's own profile and is then used for every user, which assumes
// that all profiles are laid out alike.
std::optional<UserFolders> FindUserFolders() {
  return SplitLocalAppData(platform::known_folder_path(platform::KnownFolder::LocalAppData));
}

std::vector<std::string> ListUserFolders(const UserFolders& folders) {
  std::vector<std::string> users;
  const platform::MappedPath root = platform::map_windows_path(folders.usersRoot);
  if (!root) return users;
  std::error_code error;
  // With the error-code forms an unreadable root does not throw; the list just ends with the names
  // found so far.
  for (fs::directory_iterator it(root.host(), error), end; !error && it != end; it.increment(error)) {
    // is_directory follows links, so a link to a folder would pass if it were not tested for
    // first.
    if (it->is_symlink(error) || !it->is_directory(error)) continue;
    users.push_back(it->path().filename().string());
  }
  return users;
}

bool IsModelShortName(std::string_view model) {
  // This has to come first: back() below needs at least one character, so an empty name must be
  // turned away here.
  if (!settings_ui::IsPlainFileName(model)) return false;
  // Windows would cut trailing dots and blanks, making two names one folder.
  return model.back() != '.' && model.back() != ' ' && model.find_first_of(":*?\"<>|") == std::string_view::npos;
}

std::vector<std::string> SplitModelList(std::string_view list) {
  std::vector<std::string> models;
  while (!list.empty()) {
    const std::size_t end = list.find(';');
    // Without another ';' end is npos and the entry is the whole rest. "A;;B" gives A, an empty
    // entry that is dropped, and B.
    const std::string_view entry = list.substr(0, end);
    if (IsModelShortName(entry)) models.emplace_back(entry);
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return models;
}

std::string KestrelonUserFolder(const UserFolders& folders, std::string_view user) {
  // The users root ends in a backslash and the tail starts with one, so the user name goes between
  // them without separators.
  return folders.usersRoot + std::string(user) + folders.profileTail + "\\Kestrelon";
}

std::string TwainFolder(const UserFolders& folders, std::string_view user) {
  return KestrelonUserFolder(folders, user) + "\\TWAIN";
}

std::string TwainSettingsFolder(const UserFolders& folders, std::string_view user, std::string_view model) {
  return TwainFolder(folders, user) + "\\" + std::string(model);
}

std::string ProgramBaseFolder() {
  std::string folder = platform::known_folder_path(platform::is_64bit_windows() ? platform::KnownFolder::ProgramFilesX86
                                                                              : platform::KnownFolder::ProgramFiles);
  // An unknown folder stays empty; a lone backslash would hide that from ModelFolder's test.
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return folder;
}

std::string ModelFolder(std::string_view model) {
  const std::string base = ProgramBaseFolder();
  if (base.empty() || !IsModelShortName(model)) return {};
  return base + "Kestrelon\\" + std::string(model);
}

std::string ModelHWPropsPath(std::string_view model) {
  const std::string folder = ModelFolder(model);
  return folder.empty() ? std::string() : folder + "\\" + settings_ui::kHWPropsFileName;
}

std::string ParkedHWPropsFolder() {
  const std::string common = platform::known_folder_path(platform::KnownFolder::CommonAppData);
  return common.empty() ? std::string() : common + "\\Kestrelon\\Parked Settings";
}

std::string ParkedHWPropsPath(std::string_view model) {
  const std::string folder = ParkedHWPropsFolder();
  if (folder.empty() || !IsModelShortName(model)) return {};
  // All models share one parked folder, so the model name becomes a prefix: M1 is parked as
  // "M1HWProps.ini".
  return folder + "\\" + std::string(model) + settings_ui::kHWPropsFileName;
}

}  // namespace profiles

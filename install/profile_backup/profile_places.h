// Where a model's per-user and per-machine settings live, and where they are
// parked while an older version of the package is replaced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace profiles {

// The users' folders as seen from one profile: "C:\Users\" and the path of
// the local application data inside a profile ("\AppData\Local").
struct UserFolders {
  std::string usersRoot;
  std::string profileTail;
};

// Splits a local application-data path ("C:\Users\<name>\AppData\Local")
// into the users root and the profile tail; nullopt when it has no ":\" or
// either part is missing.
std::optional<UserFolders> SplitLocalAppData(std::string_view path);

// The same for this process's own local application-data folder.
std::optional<UserFolders> FindUserFolders();

// The names of the user folders below the users root ("." and ".." left out;
// entries that are links are left out too: nothing of ours follows them).
std::vector<std::string> ListUserFolders(const UserFolders& folders);

// A model short name may become one path component: plain, nothing that
// climbs or separates.
bool IsModelShortName(std::string_view model);

// The ';'-separated model list with empty entries and names that could not
// be path components left out.
std::vector<std::string> SplitModelList(std::string_view list);

// <users root><user><tail>\Kestrelon\TWAIN\<model>.
std::string TwainSettingsFolder(const UserFolders& folders, std::string_view user, std::string_view model);
// <users root><user><tail>\Kestrelon\TWAIN and ...\Kestrelon.
std::string TwainFolder(const UserFolders& folders, std::string_view user);
std::string KestrelonUserFolder(const UserFolders& folders, std::string_view user);
inline constexpr const char* kParkedFolderSuffix = "Backup";

// Program Files (x86) on 64-bit Windows, else Program Files, ending in "\";
// empty when the machine has none.
std::string ProgramBaseFolder();
// <program base folder>Kestrelon\<model> (no trailing "\"); empty when the
// base folder is unknown or the model is no plain name.
std::string ModelFolder(std::string_view model);
// The model folder's HWProps.ini.
std::string ModelHWPropsPath(std::string_view model);

// Parked HWProps.ini files live in a folder of CommonAppData that only the
// installation (an administrator) writes: users could otherwise plant a file
// there that a privileged restore puts into Program Files.
std::string ParkedHWPropsFolder();
// <parked folder>\<model>HWProps.ini.
std::string ParkedHWPropsPath(std::string_view model);

}  // namespace profiles

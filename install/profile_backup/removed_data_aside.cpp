// A model's removed data kept aside for an uninstall's rollback.
#include "install/profile_backup/removed_data_aside.h"

#include <filesystem>
#include <optional>
#include <string>

#include "install/profile_backup/guarded_files.h"
#include "install/profile_backup/profile_places.h"
#include "install/profile_backup/user_profile_keys.h"
#include "platform/registry/registry_key.h"

namespace profiles {

namespace {

namespace fs = std::filesystem;
using platform::RegistryKey;
using platform::RootKey;

// Only the installation writes here: users' settings are kept from other users.
constexpr const char* kAsideFolder = "C:\\ProgramData\\Kestrelon Uninstall Rollback";
constexpr const char* kAsideKey = "SOFTWARE\\Kestrelon Uninstall Rollback";
constexpr const char* kMakerPrefix = "Kestrelon";

RegistryKey Machine(platform::RegSam view) {
  RegistryKey software;
  RegistryKey::predefined(RootKey::LocalMachine).open("SOFTWARE", platform::kKeyAllAccess | view, software);
  return software;
}

constexpr std::pair<const char*, platform::RegSam> kViews[] = {{"Machine32", platform::kKeyWow64_32Key},
                                                               {"Machine64", platform::kKeyWow64_64Key}};

// Copies a tree of folders and files (links left out), over what is there.
void CopyFolder(const fs::path& from, const fs::path& to) {
  std::error_code error;
  if (from.empty() || to.empty() || !fs::is_directory(fs::symlink_status(from, error))) return;
  fs::create_directories(to, error);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing | fs::copy_options::skip_symlinks,
           error);
}

void CopyFile(const fs::path& from, const fs::path& to) {
  std::error_code error;
  if (from.empty() || to.empty() || !fs::is_regular_file(fs::symlink_status(from, error))) return;
  fs::create_directories(to.parent_path(), error);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
}

std::string AsideUserFolder(const std::string& user) { return std::string(kAsideFolder) + "\\TWAIN\\" + user; }
std::string AsideHWProps() { return std::string(kAsideFolder) + "\\HWProps.ini"; }

}  // namespace

void KeepRemovedDataAside(std::string_view halModel, std::string_view description) {
  DropRemovedDataAside();
  if (!IsModelShortName(halModel) || EnsurePrivateFolder(kAsideFolder) != platform::kErrorSuccess) return;
  if (const std::optional<UserFolders> folders = FindUserFolders()) {
    for (const std::string& user : ListUserFolders(*folders)) {
      CopyFolder(MapWithoutLinks(TwainSettingsFolder(*folders, user, halModel)), MapWithoutLinks(AsideUserFolder(user)));
    }
  }
  CopyFile(MapWithoutLinks(ModelHWPropsPath(halModel)), MapWithoutLinks(AsideHWProps()));

  RegistryKey aside;
  if (RegistryKey::predefined(RootKey::LocalMachine)
          .create(kAsideKey, platform::kKeyAllAccess | platform::kKeyWow64_64Key, aside) != platform::kErrorSuccess) {
    return;
  }
  ForEachUser([&](const std::string& user) {
    RegistryKey software;
    if (RegistryKey::predefined(RootKey::Users).open(user + "\\Software", platform::kKeyRead, software) !=
        platform::kErrorSuccess) {
      return;
    }
    std::string name;
    for (std::uint32_t i = 0; software.enum_key(i, name) == platform::kErrorSuccess; ++i) {
      const bool ours = name.starts_with(kMakerPrefix) || (!description.empty() && name.find(description) != std::string::npos);
      RegistryKey from, to;
      if (ours && software.open(name, platform::kKeyRead, from) == platform::kErrorSuccess &&
          aside.create("Users\\" + user + "\\" + name, platform::kKeyAllAccess, to) == platform::kErrorSuccess) {
        CopyRegistryTree(to, from);
      }
    }
  });
  for (const auto& [name, view] : kViews) {
    RegistryKey from, to;
    if (Machine(view).open(std::string(kMakerPrefix) + "\\" + std::string(halModel), platform::kKeyRead, from) ==
            platform::kErrorSuccess &&
        aside.create(std::string(name) + "\\" + std::string(halModel), platform::kKeyAllAccess, to) ==
            platform::kErrorSuccess) {
      CopyRegistryTree(to, from);
    }
  }
}

void PutRemovedDataBack(std::string_view halModel) {
  if (!IsModelShortName(halModel)) return;
  if (const std::optional<UserFolders> folders = FindUserFolders()) {
    for (const std::string& user : ListUserFolders(*folders)) {
      CopyFolder(MapWithoutLinks(AsideUserFolder(user)), MapWithoutLinks(TwainSettingsFolder(*folders, user, halModel)));
    }
  }
  CopyFile(MapWithoutLinks(AsideHWProps()), MapWithoutLinks(ModelHWPropsPath(halModel)));

  RegistryKey aside;
  if (RegistryKey::predefined(RootKey::LocalMachine)
          .open(kAsideKey, platform::kKeyRead | platform::kKeyWow64_64Key, aside) == platform::kErrorSuccess) {
    RegistryKey users;
    if (aside.open("Users", platform::kKeyRead, users) == platform::kErrorSuccess) {
      std::string user;
      for (std::uint32_t i = 0; users.enum_key(i, user) == platform::kErrorSuccess; ++i) {
        RegistryKey kept;
        if (users.open(user, platform::kKeyRead, kept) != platform::kErrorSuccess) continue;
        std::string name;
        for (std::uint32_t j = 0; kept.enum_key(j, name) == platform::kErrorSuccess; ++j) {
          RegistryKey from, to;
          if (kept.open(name, platform::kKeyRead, from) == platform::kErrorSuccess &&
              RegistryKey::predefined(RootKey::Users)
                      .create(user + "\\Software\\" + name, platform::kKeyAllAccess, to) == platform::kErrorSuccess) {
            CopyRegistryTree(to, from);
          }
        }
      }
    }
    for (const auto& [name, view] : kViews) {
      RegistryKey from, to;
      if (aside.open(std::string(name) + "\\" + std::string(halModel), platform::kKeyRead, from) ==
              platform::kErrorSuccess &&
          Machine(view).create(std::string(kMakerPrefix) + "\\" + std::string(halModel), platform::kKeyAllAccess, to) ==
              platform::kErrorSuccess) {
        CopyRegistryTree(to, from);
      }
    }
  }
  DropRemovedDataAside();
}

void DropRemovedDataAside() {
  DeleteTree(kAsideFolder);
  RegistryKey software;
  if (RegistryKey::predefined(RootKey::LocalMachine)
          .open("SOFTWARE", platform::kKeyAllAccess | platform::kKeyWow64_64Key, software) == platform::kErrorSuccess) {
    software.delete_tree("Kestrelon Uninstall Rollback");
  }
}

}  // namespace profiles

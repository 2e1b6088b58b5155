// A machine root with user profiles, model folders and per-user keys for the
// profile tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "install/profile_backup/profile_places.h"
#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/temp_machine_root.h"

namespace profiles::testing {

// Gives the profile tests a machine root to work in, with helpers that speak Windows paths while
// the work happens on the host's file system. The file helpers pass through Host, so a test and
// the code under test can mean the same place by the same path. The registry helpers work below
// the Users root key, where a path starts with the user's SID. The helpers are static and keep
// nothing between calls; what a test builds lives in the files and keys themselves.
class ProfileFixture : public platform::testing::MachineRootTest {
 protected:
  static std::filesystem::path Host(std::string_view windowsPath) {
    return platform::map_windows_path(windowsPath).value();
  }
  static void WriteFile(std::string_view windowsPath, std::string_view text) {
    const std::filesystem::path host = Host(windowsPath);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host) << text;
  }
  static std::string ReadFile(std::string_view windowsPath) {
    std::ifstream in(Host(windowsPath));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // symlink_status looks at the name itself, so a link counts as existing even when its target is
  // gone.
  static bool Exists(std::string_view windowsPath) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(Host(windowsPath), ignored));
  }
  static UserFolders Users() { return *FindUserFolders(); }
  // A user's TWAIN settings folder of a model, with one settings file in it.
  static std::string MakeTwainSettings(const std::string& user, const std::string& model, std::string_view text,
                                       std::string_view suffix = "") {
    // The suffix is glued to the folder name, so passing kParkedFolderSuffix builds an already
    // parked folder beside the current one.
    const std::string folder = TwainSettingsFolder(Users(), user, model) + std::string(suffix);
    WriteFile(folder + "\\settings.dat", text);
    return folder;
  }
  // Creates the key or opens the one already there, so tests call it repeatedly on one path to add
  // further values.
  static platform::RegistryKey UserKey(const std::string& path) {
    platform::RegistryKey key;
    EXPECT_EQ(platform::RegistryKey::predefined(platform::RootKey::Users).create(path, platform::kKeyAllAccess, key),
              platform::kErrorSuccess)
        << path;
    return key;
  }
  static bool UserKeyExists(const std::string& path) {
    platform::RegistryKey key;
    return platform::RegistryKey::predefined(platform::RootKey::Users).open(path, platform::kKeyRead, key) ==
           platform::kErrorSuccess;
  }
  static std::string UserString(const std::string& path, const std::string& name) {
    platform::RegistryKey key;
    platform::RegistryKey::predefined(platform::RootKey::Users).open(path, platform::kKeyRead, key);
    return platform::read_string_or(key, name, "<none>");
  }
};

}  // namespace profiles::testing

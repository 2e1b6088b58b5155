// MRVActions loaded as the installer's host loads it: entry points called by
// name with a session handle, over a machine root and an installer database.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "install/profile_backup/profile_places.h"
#include "install/profile_backup/tests/profile_fixture.h"
#include "install/profile_backup/user_profile_keys.h"
#include "platform/installer/installer_database.h"
#include "platform/installer/installer_session.h"
#include "platform/installer/msi_api.h"

namespace {

namespace fs = std::filesystem;
using EntryPoint = std::uint32_t(platform::MsiHandle);

// Loads the custom action library at run time, looks its entry points up by name and calls them
// with session handles over the fixture's machine root. The tests judge a call by what it leaves
// outside the library: its return code, session properties and messages, files, registry values
// and the log. The upgrade test runs two actions in order with nothing but the machine state and a
// model name passed between them.
constexpr const char* kOldProduct = "{11111111-2222-3333-4444-555555555555}";
constexpr const char* kUser = "S-1-5-21-1-2-3-1001";

class MrvActions : public profiles::testing::ProfileFixture {
 protected:
  void SetUp() override {
    fs::create_directories(root().drive_c() / "Log");
    // RTLD_NOW resolves the library's functions at load, so an unresolved one fails the assertion
    // below instead of a later call. RTLD_LOCAL keeps its symbols out of the lookups of other
    // libraries.
    library_ = ::dlopen(MRV_ACTIONS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    // The picture goes to the log: no display here.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp failed, and then there is no library to
    // close.
    if (library_ != nullptr) ::dlclose(library_);
  }
  EntryPoint* Entry(const char* name) { return reinterpret_cast<EntryPoint*>(::dlsym(library_, name)); }
  // Opens a handle for this one call, while the caller keeps the session itself and can read its
  // properties and messages afterwards. A missing entry point is reported and gives 0xFFFFFFFF, a
  // code that no test here expects, instead of a call through null.
  std::uint32_t Call(const char* name, const std::shared_ptr<platform::InstallerSession>& session) {
    EntryPoint* entry = Entry(name);
    EXPECT_NE(entry, nullptr) << name;
    if (entry == nullptr) return 0xFFFFFFFF;
    platform::ScopedMsiHandle handle(platform::open_session_handle(session));
    return entry(handle.get());
  }
  std::string Log() { return ReadFile("C:\\Log\\CustomActions.log"); }
  void* library_ = nullptr;
};

TEST_F(MrvActions, ExportsItsEntryPointsAndNothingOfItsInsides) {
  for (const char* name :
       {"CheckReboot", "CleanupFolders", "CleanupInstallation", "Initialize", "InstallDriver", "InstallDriver_Rollback",
        "LaunchInstallationPicture", "MSIStopRequest", "PrepareInstallation", "PrepareInstallation_1_Rollback",
        "PrepareInstallation_2_Rollback", "ProfileVault", "RestoreProfiles", "SignalHWChange", "UninstallDriver",
        "UninstallDriver_1_Rollback", "UninstallDriver_2_Rollback", "KeepRemovedData", "KeepRemovedData_Rollback",
        "DropRemovedData", "RestoreProfiles_Rollback"}) {
    EXPECT_NE(Entry(name), nullptr) << name;
  }
  // This is the mangled name of profiles::ModelFolder, a C++ helper these tests use themselves;
  // finding it here would mean the library exports more than its entry points.
  EXPECT_EQ(::dlsym(library_, "_ZN8profiles13ModelFolderB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEE"), nullptr);
}

TEST_F(MrvActions, InitializeSetsTheSelectionAndReportsTheSecondSet) {
  auto session = std::make_shared<platform::InstallerSession>();
  EXPECT_EQ(Call("Initialize", session), 0u);
  EXPECT_EQ(session->property("SEL_INSTALL2"), "1");
  EXPECT_EQ(session->property("SEL_INSTALL1"), "0");
  EXPECT_NE(Log().find("Initialize END: 00000000"), std::string::npos);
  auto deferred = std::make_shared<platform::InstallerSession>(fs::path{}, platform::InstallPhase::Deferred);
  // The call that returned 0 in the immediate session must be refused in a deferred one.
  EXPECT_EQ(Call("Initialize", deferred), platform::kErrorFunctionFailed);
}

TEST_F(MrvActions, ThePictureWithoutADisplayLogsThePageItWouldShow) {
  WriteFile(profiles::ModelFolder("DUNE9X") + "\\InstallRef.htm", "<title>Duneskipper 9X</title>");
  auto session = std::make_shared<platform::InstallerSession>(fs::path{}, platform::InstallPhase::Deferred);
  // Deferred actions cannot read ordinary installer properties; CustomActionData is the one that
  // carries their input, here the model name.
  session->set_property("CustomActionData", "DUNE9X");
  EXPECT_EQ(Call("LaunchInstallationPicture", session), 0u);
  EXPECT_NE(Log().find("InstallRef.htm' \"Duneskipper 9X\""), std::string::npos) << Log();
  EXPECT_NE(Log().find("LaunchInstallationPicture END: 00000000"), std::string::npos);
  // A value of 3000 characters must come back as an error code, not be cut short and used.
  session->set_property("CustomActionData", std::string(3000, 'X'));
  EXPECT_EQ(Call("LaunchInstallationPicture", session), platform::kErrorMoreData);
}

TEST_F(MrvActions, AnUpgradeParksAndRestoresThroughTheInstallersOwnDatabase) {
  // The older version is installed with data of two users.
  platform::RegistryKey uninstall;
  // The key goes to the 32-bit registry view, under the product code that
  // OLDERVERSIONBEINGUPGRADED names below. Its DisplayVersion 4.1.0 is lower than the 4.2.0 set
  // for the new product.
  ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                .create(std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kOldProduct,
                        platform::kKeyAllAccess | platform::kKeyWow64_32Key, uninstall),
            platform::kErrorSuccess);
  uninstall.set_string("DisplayVersion", "4.1.0");
  const std::string settings = MakeTwainSettings(platform::current_user_name(), "DUNE9X", "mine");
  WriteFile(profiles::ModelHWPropsPath("DUNE9X"), "hw");
  const std::string app = std::string(kUser) + "\\" + profiles::kButtonAppKey;
  UserKey(app + "\\Duneskipper 9X #1").set_string("Profile", "pdf");

  const fs::path database = root().directory() / "product.db";
  platform::create_installer_database(database);
  std::ifstream tool(PROFILE_VAULT_PROGRAM, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(tool), {}};
  // The action gets its tool from this row of the database, so the row holds the real program's
  // bytes.
  platform::add_binary_row(database, "ProfileVault", bytes);

  auto immediate = std::make_shared<platform::InstallerSession>(database);
  immediate->set_property("OLDERVERSIONBEINGUPGRADED", kOldProduct);
  immediate->set_property("UPGR_PROFILES_PROD_VER", "4.2.0");
  immediate->set_property("UPGR_SHORT_NAME", "DUNE9X");
  EXPECT_EQ(Call("ProfileVault", immediate), 0u);
  // Parked settings stay beside their old place under the same name with "Backup" added, while the
  // model's hardware file leaves its place until the restore.
  EXPECT_TRUE(Exists(settings + "Backup"));
  EXPECT_FALSE(Exists(profiles::ModelHWPropsPath("DUNE9X")));
  // The program unpacked from the database must be gone once the action has returned.
  EXPECT_FALSE(Exists("C:\\ProgramData\\MRVDrvInstall\\ProfileVault.exe"));
  ASSERT_FALSE(immediate->messages().empty());  // the Cancel button hidden
  EXPECT_EQ(immediate->messages()[0].fields, (std::vector<std::string>{"", "2", "0"}));

  // The older version removes its data; the new one restores it.
  fs::remove_all(Host(settings));
  platform::RegistryKey::predefined(platform::RootKey::Users).delete_tree(app);
  // This session has no database and knows only the model name, so the restore has to find all
  // else in what ProfileVault left on the machine.
  auto deferred = std::make_shared<platform::InstallerSession>(fs::path{}, platform::InstallPhase::Deferred);
  deferred->set_property("CustomActionData", "DUNE9X");
  EXPECT_EQ(Call("RestoreProfiles", deferred), 0u);
  // The originals were deleted above, so these values can only come from the parked copies.
  EXPECT_EQ(ReadFile(settings + "\\settings.dat"), "mine");
  EXPECT_EQ(ReadFile(profiles::ModelHWPropsPath("DUNE9X")), "hw");
  EXPECT_EQ(UserString(app + "\\Duneskipper 9X #1", "Profile"), "pdf");
}

TEST_F(MrvActions, WithoutAnOlderVersionProfileVaultLeavesTheKeepMarker) {
  // No property names an older product, so there is nothing to park and the action still returns
  // 0.
  auto immediate = std::make_shared<platform::InstallerSession>();
  EXPECT_EQ(Call("ProfileVault", immediate), 0u);
  EXPECT_TRUE(Exists("C:\\ProgramData\\MRVDrvInstall\\JL4_KEEP_PROFILES.JL4"));
  EXPECT_EQ(Call("MSIStopRequest", immediate), 0u);
}

}  // namespace

// 32- and 64-bit views, HKCU under HKU, and the merged HKCR.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/base/bitness.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/user_sid.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

class RegistryViewsTest : public testing::MachineRootTest {
 protected:
  static RegistryKey root(RootKey which) { return RegistryKey::predefined(which); }

  // The view flag is combined with the access rights, and 0 leaves the choice to the default view.
  // If the key cannot be created, that error is returned and nothing is written.
  static Win32Error write_dword(RootKey which, std::string_view path, RegSam view, std::string_view name,
                                std::uint32_t value) {
    RegistryKey key;
    if (Win32Error e = root(which).create(path, kKeyAllAccess | view, key); e != kErrorSuccess) return e;
    return key.set_dword(name, value);
  }

  static std::uint32_t read_dword(RootKey which, std::string_view path, RegSam view, std::string_view name) {
    // The fallback 0xFFFFFFFF stands for "not there" in these tests, so none of them may store
    // that number.
    return read_dword_or(which, path, name, 0xFFFFFFFF, view);
  }

  static std::vector<std::string> subkeys(const RegistryKey& key) {
    std::vector<std::string> names;
    std::string name;
    // Any error ends the loop, not just the end of the list, so a failed enumeration looks like a
    // shorter list to the comparisons below.
    for (std::uint32_t i = 0; key.enum_key(i, name) == kErrorSuccess; ++i) names.push_back(name);
    return names;
  }
};

TEST_F(RegistryViewsTest, The32BitViewOfSoftwareIsAnotherKey) {
  const char* path = "Software\\Kestrelon\\DUNE9X";
  ASSERT_EQ(write_dword(RootKey::LocalMachine, path, kKeyWow64_64Key, "ReplaceMode", 64), kErrorSuccess);
  // Each view gets a value name of its own, so reading a name through the other view must give the
  // fallback if the keys are really separate.
  ASSERT_EQ(write_dword(RootKey::LocalMachine, path, kKeyWow64_32Key, "DisableButtons", 32), kErrorSuccess);
  EXPECT_EQ(read_dword(RootKey::LocalMachine, path, kKeyWow64_64Key, "ReplaceMode"), 64u);
  EXPECT_EQ(read_dword(RootKey::LocalMachine, path, kKeyWow64_32Key, "ReplaceMode"), 0xFFFFFFFFu);
  EXPECT_EQ(read_dword(RootKey::LocalMachine, path, kKeyWow64_32Key, "DisableButtons"), 32u);
  EXPECT_EQ(read_dword(RootKey::LocalMachine, path, kKeyWow64_64Key, "DisableButtons"), 0xFFFFFFFFu);
  // A 64-bit program finds the 32-bit key where Windows keeps it.
  EXPECT_EQ(read_dword(RootKey::LocalMachine, "SOFTWARE\\WOW6432Node\\Kestrelon\\DUNE9X", kKeyWow64_64Key,
                       "DisableButtons"),
            32u);
}

TEST_F(RegistryViewsTest, OtherKeysAreSharedBetweenViews) {
  const char* path = "SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";
  ASSERT_EQ(write_dword(RootKey::LocalMachine, path, kKeyWow64_32Key, "Uninstalled", 1), kErrorSuccess);
  EXPECT_EQ(read_dword(RootKey::LocalMachine, path, kKeyWow64_64Key, "Uninstalled"), 1u);
  // The per-user Software key is shared between the views, unlike the machine's.
  ASSERT_EQ(write_dword(RootKey::CurrentUser, "Software\\Kestrelon\\FWUpdater", kKeyWow64_32Key, "NotAsking", 2),
            kErrorSuccess);
  EXPECT_EQ(read_dword(RootKey::CurrentUser, "Software\\Kestrelon\\FWUpdater", kKeyWow64_64Key, "NotAsking"), 2u);
  ASSERT_EQ(write_dword(RootKey::ClassesRoot, "AppID\\{4BE10F1F}", kKeyWow64_32Key, "Shared", 3), kErrorSuccess);
  EXPECT_EQ(read_dword(RootKey::ClassesRoot, "AppID\\{4BE10F1F}", kKeyWow64_64Key, "Shared"), 3u);
  // Under HKCR it depends on the subkey: AppID above is shared, but CLSID is split, so the 64-bit
  // read finds nothing. The explicit path below then finds the value in the machine's Classes key.
  ASSERT_EQ(write_dword(RootKey::ClassesRoot, "CLSID\\{E3D53E14}", kKeyWow64_32Key, "Split", 32), kErrorSuccess);
  EXPECT_EQ(read_dword(RootKey::ClassesRoot, "CLSID\\{E3D53E14}", kKeyWow64_64Key, "Split"), 0xFFFFFFFFu);
  EXPECT_EQ(read_dword(RootKey::LocalMachine, "SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{E3D53E14}", kKeyWow64_64Key,
                       "Split"),
            32u);
}

TEST_F(RegistryViewsTest, TheDefaultViewIsTheProgramsBitness) {
  ASSERT_EQ(write_dword(RootKey::LocalMachine, "Software\\Maker", kKeyWow64_32Key, "V", 32), kErrorSuccess);
  ASSERT_EQ(write_dword(RootKey::LocalMachine, "Software\\Maker", kKeyWow64_64Key, "V", 64), kErrorSuccess);
  // With no view flag the process bitness decides at the time of the call: the same read gives 64
  // here and 32 after the switch, while an explicit flag still gives 64.
  EXPECT_EQ(read_dword(RootKey::LocalMachine, "Software\\Maker", 0, "V"), 64u);
  set_process_bitness(Bitness::X86);
  EXPECT_EQ(read_dword(RootKey::LocalMachine, "Software\\Maker", 0, "V"), 32u);
  EXPECT_EQ(read_dword(RootKey::LocalMachine, "Software\\Maker", kKeyWow64_64Key, "V"), 64u);
  // The bitness belongs to the whole process, so it is put back for the tests that follow.
  set_process_bitness(Bitness::X64);
}

TEST_F(RegistryViewsTest, KeysOpenedInAViewKeepItForWhatIsBelowThem) {
  // As a 32-bit process the default view would be the wrong one here, so a 64-bit result can come
  // only from the parent key.
  set_process_bitness(Bitness::X86);
  // As the uninstaller does: open "Software" in the 64-bit view, then work below it.
  RegistryKey software64;
  ASSERT_EQ(root(RootKey::LocalMachine).open("Software", kKeyAllAccess | kKeyWow64_64Key, software64), kErrorSuccess);
  RegistryKey model;
  // No view flag is passed, so the new key takes the 64-bit view of its parent. The two reads
  // below confirm it: 1 in the 64-bit view, and the fallback in the default one.
  ASSERT_EQ(software64.create("Kestrelon\\DUNE9X", kKeyWrite, model), kErrorSuccess);
  ASSERT_EQ(model.set_dword("DRVCFG", 1), kErrorSuccess);
  EXPECT_EQ(read_dword(RootKey::LocalMachine, "Software\\Kestrelon\\DUNE9X", kKeyWow64_64Key, "DRVCFG"), 1u);
  EXPECT_EQ(read_dword(RootKey::LocalMachine, "Software\\Kestrelon\\DUNE9X", 0, "DRVCFG"), 0xFFFFFFFFu);

  // A flag on the call still wins over the parent's view.
  RegistryKey model32;
  // Same parent and same path, yet a second key: it holds 2 while the 64-bit one keeps 1.
  ASSERT_EQ(software64.create("Kestrelon\\DUNE9X", kKeyAllAccess | kKeyWow64_32Key, model32), kErrorSuccess);
  ASSERT_EQ(model32.set_dword("DRVCFG", 2), kErrorSuccess);
  EXPECT_EQ(read_dword(RootKey::LocalMachine, "Software\\Kestrelon\\DUNE9X", 0, "DRVCFG"), 2u);

  // The 32-bit "Software" lists the redirected keys.
  RegistryKey software32;
  ASSERT_EQ(root(RootKey::LocalMachine).open("Software", kKeyRead, software32), kErrorSuccess);
  // The node itself is not listed, because this handle already stands inside it.
  EXPECT_EQ(subkeys(software32), std::vector<std::string>{"Kestrelon"});
  // Deleting through the 64-bit handle removes only that side; the 32-bit key still reads 2
  // afterwards.
  EXPECT_EQ(software64.delete_tree("Kestrelon"), kErrorSuccess);
  EXPECT_EQ(read_dword(RootKey::LocalMachine, "Software\\Kestrelon\\DUNE9X", 0, "DRVCFG"), 2u);
  set_process_bitness(Bitness::X64);
}

TEST_F(RegistryViewsTest, CurrentUserIsTheUsersKeyOfItsSid) {
  // Taken before the environment variable is changed, as the value to which a malformed setting
  // must fall back at the end.
  const std::string sid = current_user_sid();
  EXPECT_TRUE(is_well_formed_sid(sid));
  ASSERT_EQ(write_dword(RootKey::CurrentUser, "Software\\Kestrelon Upgrade", 0, "V", 5), kErrorSuccess);
  // A value written through HKCU is found under HKU at the SID, so the SID serves as a key name in
  // paths.
  EXPECT_EQ(read_dword(RootKey::Users, sid + "\\Software\\Kestrelon Upgrade", 0, "V"), 5u);
  RegistryKey users = root(RootKey::Users);
  EXPECT_EQ(subkeys(users), std::vector<std::string>{sid});

  // Another user (a service as LocalSystem) has a hive of its own.
  ::setenv(kUserSidEnvironmentVariable, "S-1-5-18", 1);
  EXPECT_EQ(current_user_sid(), "S-1-5-18");
  // The current user is looked up again after the variable changes, so the same path now leads to
  // another hive, where the value does not exist.
  EXPECT_EQ(read_dword(RootKey::CurrentUser, "Software\\Kestrelon Upgrade", 0, "V"), 0xFFFFFFFFu);
  ASSERT_EQ(write_dword(RootKey::CurrentUser, "Software\\X", 0, "V", 1), kErrorSuccess);
  // The first write for the second user adds its key under HKU, and the handle opened earlier sees
  // it.
  EXPECT_EQ(subkeys(users).size(), 2u);
  ::setenv(kUserSidEnvironmentVariable, "not a sid", 1);
  EXPECT_EQ(current_user_sid(), sid);
  ::unsetenv(kUserSidEnvironmentVariable);
}

TEST_F(RegistryViewsTest, SidsAreChecked) {
  struct Case {
    const char* sid;
    bool ok;
  };
  // The prefix needs a capital S, and at least one number must follow the authority, so "S-1-5-"
  // fails. Letters, slashes and dots are refused too, which matters because the SID becomes part
  // of a key path.
  const Case cases[] = {{"S-1-5-18", true},    {"S-1-5-21-1-2-3-1001", true}, {"S-1-", false}, {"S-1-5-", false},
                        {"S-1-5-x", false},    {"s-1-5-18", false},           {"S-1-5/..", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(is_well_formed_sid(c.sid), c.ok) << c.sid;
}

TEST_F(RegistryViewsTest, ClassesRootPrefersThePerUserKey) {
  const std::string clsid = "CLSID\\{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}\\InprocServer32";
  RegistryKey machine;
  ASSERT_EQ(root(RootKey::LocalMachine).create("SOFTWARE\\Classes\\" + clsid, kKeyAllAccess, machine), kErrorSuccess);
  ASSERT_EQ(machine.set_string("", "C:\\Windows\\System32\\DUNE9XIP.DLL"), kErrorSuccess);
  // Only the machine has the class so far, so the merged view falls through to it.
  EXPECT_EQ(read_string_or(RootKey::ClassesRoot, clsid, "", ""), "C:\\Windows\\System32\\DUNE9XIP.DLL");

  // A per-user registration overrides the machine's, for reads and for writes.
  RegistryKey user;
  ASSERT_EQ(root(RootKey::CurrentUser).create("Software\\Classes\\" + clsid, kKeyAllAccess, user), kErrorSuccess);
  ASSERT_EQ(user.set_string("", "C:\\Users\\me\\DUNE9XIP.DLL"), kErrorSuccess);
  EXPECT_EQ(read_string_or(RootKey::ClassesRoot, clsid, "", ""), "C:\\Users\\me\\DUNE9XIP.DLL");
  RegistryKey merged;
  ASSERT_EQ(root(RootKey::ClassesRoot).open(clsid, kKeyAllAccess, merged), kErrorSuccess);
  // Both sides have the key at this point. The value written through the merged handle must land
  // in the per-user key, and the two direct handles below tell the sides apart.
  ASSERT_EQ(merged.set_string("ThreadingModel", "Both"), kErrorSuccess);
  EXPECT_EQ(read_string_or(user, "ThreadingModel", ""), "Both");
  EXPECT_EQ(read_string_or(machine, "ThreadingModel", "none"), "none");

  // Removing the per-user key uncovers the machine's again.
  ASSERT_EQ(root(RootKey::ClassesRoot).delete_tree("CLSID\\{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}"), kErrorSuccess);
  // The delete through HKCR took only the per-user tree, so the machine's path, hidden until now,
  // is returned again.
  EXPECT_EQ(read_string_or(RootKey::ClassesRoot, clsid, "", ""), "C:\\Windows\\System32\\DUNE9XIP.DLL");
}

TEST_F(RegistryViewsTest, ClassesRootCreatesWhereTheParentIs) {
  RegistryKey key;
  KeyDisposition disposition{};
  // No per-user AppID key exists here, so the new key goes to the machine's Classes, as the direct
  // read below shows.
  ASSERT_EQ(root(RootKey::ClassesRoot).create("AppID\\{957E994C}", kKeyAllAccess, key, &disposition), kErrorSuccess);
  EXPECT_EQ(disposition, KeyDisposition::CreatedNewKey);
  ASSERT_EQ(key.set_string("LocalService", "DUNE9XMonitor"), kErrorSuccess);
  EXPECT_EQ(read_string_or(RootKey::LocalMachine, "SOFTWARE\\Classes\\AppID\\{957E994C}", "LocalService", ""),
            "DUNE9XMonitor");

  // Below a key that only the user has, new keys are the user's too.
  RegistryKey user_only;
  ASSERT_EQ(root(RootKey::CurrentUser).create("Software\\Classes\\MRVPrgsView.Progress", kKeyAllAccess, user_only),
            kErrorSuccess);
  // The parent exists only on the user's side, so the new subkey is made there.
  ASSERT_EQ(root(RootKey::ClassesRoot).create("MRVPrgsView.Progress\\CLSID", kKeyAllAccess, key), kErrorSuccess);
  ASSERT_EQ(key.set_string("", "{A52A8807}"), kErrorSuccess);
  EXPECT_EQ(read_string_or(RootKey::CurrentUser, "Software\\Classes\\MRVPrgsView.Progress\\CLSID", "", ""),
            "{A52A8807}");
  RegistryKey absent;
  // The machine side must not have gained even the parent key along the way.
  EXPECT_EQ(root(RootKey::LocalMachine).open("SOFTWARE\\Classes\\MRVPrgsView.Progress", kKeyRead, absent),
            kErrorFileNotFound);
}

TEST_F(RegistryViewsTest, ClassesRootEnumeratesBothSidesOnce) {
  RegistryKey key;
  // "{a}" here and "{A}" below differ only in case, so they are one key to the merged view.
  for (const char* path : {"SOFTWARE\\Classes\\AppID\\{B}", "SOFTWARE\\Classes\\AppID\\{a}"}) {
    ASSERT_EQ(root(RootKey::LocalMachine).create(path, kKeyAllAccess, key), kErrorSuccess);
  }
  for (const char* path : {"Software\\Classes\\AppID\\{A}", "Software\\Classes\\AppID\\{C}"}) {
    ASSERT_EQ(root(RootKey::CurrentUser).create(path, kKeyAllAccess, key), kErrorSuccess);
  }
  RegistryKey appid;
  ASSERT_EQ(root(RootKey::ClassesRoot).open("AppID", kKeyRead, appid), kErrorSuccess);
  // The duplicate appears once, in the per-user spelling, and the names come sorted across both
  // sides although "{B}" was created first.
  EXPECT_EQ(subkeys(appid), (std::vector<std::string>{"{A}", "{B}", "{C}"}));
  RegistryKeyInfo info;
  ASSERT_EQ(appid.query_info(info), kErrorSuccess);
  // Four keys were created but one pair coincides, so the count is 3 and agrees with the
  // enumeration.
  EXPECT_EQ(info.subkeys, 3u);
  // "{A}" is three characters, braces included and no terminator counted.
  EXPECT_EQ(info.max_subkey_name_chars, 3u);
}

}  // namespace
}  // namespace platform

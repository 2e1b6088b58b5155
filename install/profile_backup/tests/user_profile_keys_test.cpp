// Per-user keys: whole trees copied, restored only where the copy arrived,
// and a scanner's entries removed without touching anyone else's.
#include <gtest/gtest.h>

#include "install/profile_backup/tests/profile_fixture.h"
#include "install/profile_backup/user_profile_keys.h"
#include "platform/testing/registry_keys.h"

namespace profiles {
namespace {

// Tests how per-user keys are copied to the upgrade key, brought back and cleaned up. The tests
// write below the SIDs of invented users, call functions that walk all users, and then check each
// user separately, because one user's outcome must not affect another's. App and Upgrade build the
// two paths between which profiles travel. Copying merges into what is there, restoring also
// deletes the source after success, and removal picks entries by the scanner's description.
constexpr const char* kAnna = "S-1-5-21-1-2-3-1001";
constexpr const char* kBo = "S-1-5-21-1-2-3-1002";

// The path is relative to the Users root key, so it begins with the SID and fits UserKey and
// UserKeyExists directly.
std::string App(const char* user) { return std::string(user) + "\\" + kButtonAppKey; }
std::string Upgrade(const char* user) { return std::string(user) + "\\" + kUpgradeKey; }

class UserProfileKeys : public testing::ProfileFixture {};

TEST_F(UserProfileKeys, ATreeWithEveryValueTypeAndNestedKeysIsCopiedWhole) {
  const platform::RegistryKey source = UserKey(App(kAnna));
  source.set_string("Name", "anna");
  source.set_string("Path", "%TEMP%\\x", platform::kRegExpandSz);
  const std::vector<std::string> multi{"one", "two words", "three"};
  source.set_multi_string("List", multi);
  // The leading zero byte would cut the data short if it were copied as text.
  const std::vector<std::uint8_t> blob{0, 1, 2, 0xFF};
  source.set_value("Blob", platform::kRegBinary, blob);
  source.set_dword("Count", 7);
  // 1 shifted by 40 does not fit in 32 bits, so a copy that narrowed the value would lose it.
  source.set_qword("Big", 1ull << 40);
  UserKey(App(kAnna) + "\\Profiles\\Scan to PDF\\Options").set_dword("Dpi", 300);
  // A key without values or subkeys still has to appear in the copy.
  UserKey(App(kAnna) + "\\EventProfiles");

  const platform::RegistryKey destination = UserKey(Upgrade(kAnna));
  // The destination already holds values: "Name" must be overwritten by the source, while
  // "OnlyHere", which the source lacks, must remain.
  destination.set_string("Name", "old");
  destination.set_string("OnlyHere", "kept");
  ASSERT_EQ(CopyRegistryTree(destination, source), platform::kErrorSuccess);

  EXPECT_EQ(platform::testing::keys_below(platform::RootKey::Users, App(kAnna)),
            (platform::testing::keys_below(platform::RootKey::Users, Upgrade(kAnna))));
  // Type and raw bytes are compared, so "%TEMP%\x" must arrive unexpanded and still marked as
  // expandable.
  for (const char* name : {"Name", "Path", "List", "Blob", "Count", "Big"}) {
    platform::RegistryValue from;
    platform::RegistryValue to;
    ASSERT_EQ(source.query_value(name, from), platform::kErrorSuccess) << name;
    ASSERT_EQ(destination.query_value(name, to), platform::kErrorSuccess) << name;
    EXPECT_EQ(to.type, from.type) << name;
    EXPECT_EQ(to.data, from.data) << name;
  }
  EXPECT_EQ(UserString(Upgrade(kAnna), "OnlyHere"), "kept");
  platform::RegistryKey options;
  ASSERT_EQ(destination.open("Profiles\\Scan to PDF\\Options", platform::kKeyRead, options), platform::kErrorSuccess);
  EXPECT_EQ(platform::read_dword_or(options, "Dpi", 0), 300u);
}

// Three users cover the outcomes: anna's copy succeeds and her upgrade key goes, bo has no upgrade
// key, and carol's copy fails. Her upgrade key must then stay, as it holds the only copy of her
// settings.
TEST_F(UserProfileKeys, RestoreCopiesBackPerUserAndDeletesTheUpgradeKeyOnlyAfterASuccessfulCopy) {
  UserKey(App(kAnna)).set_string("Theme", "current");
  UserKey(App(kAnna)).set_string("Own", "kept");
  UserKey(Upgrade(kAnna)).set_string("Theme", "saved");
  UserKey(Upgrade(kAnna) + "\\Profile 1").set_string("Target", "pdf");
  UserKey(std::string(kBo) + "\\Software\\Other");
  // A profile so deep that it cannot be stored one level deeper under the
  // button application's key: the copy back fails for this user.
  const char* carol = "S-1-5-21-1-2-3-1003";
  std::string deep = Upgrade(carol);
  for (std::size_t depth = 3; depth < platform::kMaxKeyDepth - 4; ++depth) deep += "\\k";
  UserKey(deep).set_string("Leaf", "only copy");

  RestoreProfilesFromUpgradeKey();
  EXPECT_EQ(UserString(App(kAnna), "Theme"), "saved");
  EXPECT_EQ(UserString(App(kAnna), "Own"), "kept");
  EXPECT_EQ(UserString(App(kAnna) + "\\Profile 1", "Target"), "pdf");
  EXPECT_FALSE(UserKeyExists(Upgrade(kAnna)));
  // A user with nothing saved must not be given an empty application key.
  EXPECT_FALSE(UserKeyExists(App(kBo)));
  EXPECT_TRUE(UserKeyExists(std::string(kBo) + "\\Software\\Other"));
  EXPECT_EQ(UserString(deep, "Leaf"), "only copy");
}

// The plain copies leave their source in place in both directions, unlike the restore, which
// deletes the upgrade key once its copy has succeeded.
TEST_F(UserProfileKeys, ProfilesGoToTheUpgradeKeyAndBackWithoutDeletingAnything) {
  UserKey(App(kAnna) + "\\Profile 1").set_string("Target", "pdf");
  UserKey(App(kBo)).set_dword("Count", 2);
  CopyProfilesToUpgradeKey();
  EXPECT_EQ(UserString(Upgrade(kAnna) + "\\Profile 1", "Target"), "pdf");
  // Changing the saved count from 2 to 3 makes the way back visible: reading 3 afterwards means
  // that the copy replaced the value already there.
  UserKey(Upgrade(kBo)).set_dword("Count", 3);
  CopyProfilesFromUpgradeKey();
  platform::RegistryKey bo;
  ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::Users).open(App(kBo), platform::kKeyRead, bo),
            platform::kErrorSuccess);
  EXPECT_EQ(platform::read_dword_or(bo, "Count", 0), 3u);
  EXPECT_TRUE(UserKeyExists(Upgrade(kAnna)));

  // The backup key has a subkey, so its removal must take the whole tree.
  UserKey(std::string(kAnna) + "\\Software\\Kestrelon Scanner Backup\\x");
  DeleteScannerBackupKeys();
  EXPECT_FALSE(UserKeyExists(std::string(kAnna) + "\\Software\\Kestrelon Scanner Backup"));
  EXPECT_TRUE(UserKeyExists(App(kAnna)));
}

// Entries are matched by how their names begin: "Duneskipper 9X #1" goes, while "Not a Duneskipper
// 9X tool", which has the description further in, stays. "Kestrelon Backup" directly below
// Software goes by the maker's name, but the key named just "Kestrelon" stays.
TEST_F(UserProfileKeys, RemovingAScannersEntriesKeepsOtherScannersAndOtherVendors) {
  const std::string description = "Duneskipper 9X";
  // anna: this scanner and another one, no EventProfiles.
  UserKey(App(kAnna) + "\\Duneskipper 9X #1");
  UserKey(App(kAnna) + "\\Duneskipper 9X #2\\Buttons");
  UserKey(App(kAnna) + "\\Other Scanner #1");
  UserKey(std::string(kAnna) + "\\Software\\Duneskipper 9X").set_dword("x", 1);
  UserKey(std::string(kAnna) + "\\Software\\Not a Duneskipper 9X tool");
  UserKey(std::string(kAnna) + "\\Software\\Kestrelon Backup");
  // bo: only this scanner's entries: the application's key goes with them.
  UserKey(App(kBo) + "\\Duneskipper 9X #1");
  // carol: only this scanner's entries but settings of her own in the key.
  const char* carol = "S-1-5-21-1-2-3-1003";
  UserKey(App(carol) + "\\Duneskipper 9X #1");
  UserKey(App(carol)).set_string("Language", "de");

  RemoveButtonAppEntries(description);
  EXPECT_FALSE(UserKeyExists(App(kAnna) + "\\Duneskipper 9X #1"));
  EXPECT_FALSE(UserKeyExists(App(kAnna) + "\\Duneskipper 9X #2"));
  EXPECT_TRUE(UserKeyExists(App(kAnna) + "\\Other Scanner #1"));
  EXPECT_FALSE(UserKeyExists(std::string(kAnna) + "\\Software\\Duneskipper 9X"));
  EXPECT_TRUE(UserKeyExists(std::string(kAnna) + "\\Software\\Not a Duneskipper 9X tool"));
  EXPECT_FALSE(UserKeyExists(std::string(kAnna) + "\\Software\\Kestrelon Backup"));
  // Emptied of its last entry, bo's application key is deleted, yet the maker's key above it
  // remains. Carol's key also loses its only entry, but her "Language" value keeps it alive.
  EXPECT_FALSE(UserKeyExists(App(kBo)));
  EXPECT_TRUE(UserKeyExists(std::string(kBo) + "\\Software\\Kestrelon"));
  EXPECT_EQ(UserString(App(carol), "Language"), "de");
  EXPECT_FALSE(UserKeyExists(App(carol) + "\\Duneskipper 9X #1"));
}

// Every name begins with the empty string, so an empty description would match all entries. One
// with a backslash would name a key further down instead of a direct child.
TEST_F(UserProfileKeys, AnEmptyOrPathLikeDescriptionRemovesNothing) {
  UserKey(App(kAnna) + "\\Anything");
  UserKey(std::string(kAnna) + "\\Software\\Kestrelon\\Other");
  for (const char* description : {"", "Kestrelon\\Other"}) {
    RemoveButtonAppEntries(description);
    EXPECT_TRUE(UserKeyExists(App(kAnna) + "\\Anything")) << description;
    EXPECT_TRUE(UserKeyExists(std::string(kAnna) + "\\Software\\Kestrelon\\Other")) << description;
  }
}

// The match respects case although registry lookups do not, so the upper-case entry stays. The
// result tells whether the key holds EventProfiles: true for anna, who has it, and false for bo,
// whose key is created empty.
TEST_F(UserProfileKeys, EntriesAreMatchedWithCaseAndEventProfilesAreReported) {
  const platform::RegistryKey app = UserKey(App(kAnna));
  UserKey(App(kAnna) + "\\EventProfiles");
  UserKey(App(kAnna) + "\\DUNESKIPPER 9X");
  EXPECT_TRUE(RemoveRegistryEntriesInKey(app, App(kAnna), "Duneskipper 9X"));
  EXPECT_TRUE(UserKeyExists(App(kAnna) + "\\DUNESKIPPER 9X"));
  EXPECT_FALSE(RemoveRegistryEntriesInKey(UserKey(App(kBo)), App(kBo), "Duneskipper 9X"));
}

}  // namespace
}  // namespace profiles

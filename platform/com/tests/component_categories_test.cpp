// Component categories on the registry: descriptions per locale, the
// classes that implement a category, registry views and per-user classes.
#include "platform/com/component_categories.h"

#include <gtest/gtest.h>

#include "platform/registry/registry_key.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

// Tests the category functions against a registry under a test root. Categories and their
// descriptions are registered first, then classes are listed under them, and the results are read
// back both through the enumeration calls and by opening the keys directly. Class entries depend
// on the registry view and on whether they were written for the machine or the user, so the checks
// name a view wherever that matters.
constexpr CATID kCategory = guid("{8457C2BA-C251-4067-96A9-020BBA31B91B}");
constexpr CLSID kFirst = guid("{54FD6DBC-3D07-4172-A0E4-620D5443AA5F}");
constexpr CLSID kSecond = guid("{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}");

// The view flag is combined with the access rights; 0 leaves the choice to the default view.
bool KeyExists(const std::string& path, RegSam view) {
  RegistryKey key;
  return RegistryKey::predefined(RootKey::ClassesRoot).open(path, kKeyRead | view, key) == kErrorSuccess;
}

class ComponentCategories : public testing::MachineRootTest {};

TEST_F(ComponentCategories, ACategoryListsItsClassesUntilTheyLeave) {
  const CategoryInfo info{kCategory, 1033, "A Kestrelon Pipeline Module"};
  ASSERT_EQ(RegisterCategories({&info, 1}), S_OK);
  EXPECT_EQ(GetCategoryDesc(kCategory, 1033), "A Kestrelon Pipeline Module");
  // A locale without a text of its own gives nothing; there is no fallback to the 1033 text.
  EXPECT_EQ(GetCategoryDesc(kCategory, 1031), std::nullopt);
  std::string description;
  RegistryKey key;
  ASSERT_EQ(RegistryKey::predefined(RootKey::ClassesRoot)
                .open("Component Categories\\{8457C2BA-C251-4067-96A9-020BBA31B91B}", kKeyRead, key),
            kErrorSuccess);
  // The value is named by the locale id in hexadecimal without a prefix: 1033 is 0x409, hence
  // "409".
  EXPECT_EQ(key.get_string("409", description), kErrorSuccess);

  ASSERT_EQ(RegisterClassImplCategories(kFirst, {&kCategory, 1}), S_OK);
  ASSERT_EQ(RegisterClassImplCategories(kSecond, {&kCategory, 1}), S_OK);
  // Comparing whole vectors also fixes the order and rules out duplicates.
  EXPECT_EQ(EnumClassesOfCategory(kCategory), (std::vector<CLSID>{kFirst, kSecond}));

  // Leaving takes the class's entry; the category and the other class stay.
  ASSERT_EQ(UnRegisterClassImplCategories(kFirst, {&kCategory, 1}), S_OK);
  EXPECT_EQ(EnumClassesOfCategory(kCategory), (std::vector<CLSID>{kSecond}));
  // With its last category gone, the class loses the Implemented Categories key itself and not
  // just the entry below it.
  EXPECT_FALSE(KeyExists("CLSID\\" + to_string(kFirst) + "\\Implemented Categories", 0));
  EXPECT_EQ(GetCategoryDesc(kCategory, 1033), "A Kestrelon Pipeline Module");
  // Leaving twice, or a class never registered, is no failure.
  EXPECT_EQ(UnRegisterClassImplCategories(kFirst, {&kCategory, 1}), S_OK);

  ASSERT_EQ(UnRegisterCategories({&kCategory, 1}), S_OK);
  EXPECT_EQ(GetCategoryDesc(kCategory, 1033), std::nullopt);
}

TEST_F(ComponentCategories, DescriptionsAreCutAt128Characters) {
  // 300 characters go in and 128 come back, while registering still reports S_OK: an overlong text
  // is shortened, not refused.
  const CategoryInfo info{kCategory, 0x409, std::string(300, 'x')};
  ASSERT_EQ(RegisterCategories({&info, 1}), S_OK);
  EXPECT_EQ(GetCategoryDesc(kCategory, 0x409), std::string(128, 'x'));
}

TEST_F(ComponentCategories, ViewsAndUsersKeepTheirOwnEntries) {
  // The first field chooses per-user classes, the second the registry view.
  const CategoryTarget x86{false, kKeyWow64_32Key};
  const CategoryInfo info{kCategory, 1033, "32-bit"};
  ASSERT_EQ(RegisterCategories({&info, 1}, x86), S_OK);
  ASSERT_EQ(RegisterClassImplCategories(kFirst, {&kCategory, 1}, x86), S_OK);
  EXPECT_EQ(EnumClassesOfCategory(kCategory, kKeyWow64_32Key), (std::vector<CLSID>{kFirst}));
  EXPECT_TRUE(EnumClassesOfCategory(kCategory, kKeyWow64_64Key).empty());
  // Categories themselves are one list for both views; classes are not.
  EXPECT_EQ(GetCategoryDesc(kCategory, 1033, kKeyWow64_64Key), "32-bit");

  const CategoryTarget user{true, kKeyWow64_64Key};
  ASSERT_EQ(RegisterClassImplCategories(kSecond, {&kCategory, 1}, user), S_OK);
  // Reading names only the view, yet finds the class written for the user. kFirst stays out
  // because it was entered in the 32-bit view.
  EXPECT_EQ(EnumClassesOfCategory(kCategory, kKeyWow64_64Key), (std::vector<CLSID>{kSecond}));
  RegistryKey key;
  EXPECT_EQ(RegistryKey::predefined(RootKey::CurrentUser)
                .open("Software\\Classes\\CLSID\\" + to_string(kSecond) + "\\Implemented Categories", kKeyRead, key),
            kErrorSuccess);
}

}  // namespace
}  // namespace platform

// Users root and profile tail, and which model names become folders.
#include <gtest/gtest.h>

#include "install/profile_backup/tests/profile_fixture.h"

namespace profiles {
namespace {

// Checks the pure path rules through tables of inputs and expected results, then the resulting
// places on a machine root. SplitLocalAppData must give either both parts of a profile path or
// nothing, and SplitModelList must let through only names that stay a single folder. The last test
// applies the same caution to the path builders.
TEST(ProfilePlaces, LocalAppDataSplitsIntoUsersRootAndProfileTail) {
  struct Case {
    const char* path;
    std::optional<UserFolders> expected;
  };
  // The cut falls around the user's name: "C:\Users\anna\AppData\Local" gives the root "C:\Users\"
  // and the tail "\AppData\Local". Both keep their backslash, so root, any user name and tail join
  // without adding one.
  const Case cases[] = {
      {"C:\\Users\\anna\\AppData\\Local", UserFolders{"C:\\Users\\", "\\AppData\\Local"}},
      {"C:\\Documents and Settings\\bo\\Local Settings\\Application Data",
       UserFolders{"C:\\Documents and Settings\\", "\\Local Settings\\Application Data"}},
      {"C:\\Users\\anna", std::nullopt},  // no tail
      {"C:\\Users", std::nullopt},
      {"C:\\Users\\\\AppData", std::nullopt},  // no user part
      {"Users\\anna\\AppData\\Local", std::nullopt},  // no ":\"
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<UserFolders> got = SplitLocalAppData(c.path);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.path;
    if (got) {
      EXPECT_EQ(got->usersRoot, c.expected->usersRoot) << c.path;
      EXPECT_EQ(got->profileTail, c.expected->profileTail) << c.path;
    }
  }
}

TEST(ProfilePlaces, ModelListKeepsOnlyNamesThatAreOneFolder) {
  struct Case {
    const char* list;
    std::vector<std::string> models;
  };
  // Semicolons separate the names and empty pieces vanish. A blank inside a name is kept, as in
  // "DUNE 9X", while a name ending in a blank or a dot is dropped, not trimmed.
  const Case cases[] = {
      {"DUNE9X", {"DUNE9X"}},
      {"DUNE9X;DUNE7", {"DUNE9X", "DUNE7"}},
      {";DUNE9X;;DUNE7;", {"DUNE9X", "DUNE7"}},
      {"", {}},
      {"..;.;..\\..\\Windows;a/b;C:x;DUNE9X", {"DUNE9X"}},
      {"trailing.;trailing ;wild*;DUNE 9X", {"DUNE 9X"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitModelList(c.list), c.models) << c.list;
}

class ProfilePlacesOnMachine : public testing::ProfileFixture {};

TEST_F(ProfilePlacesOnMachine, ModelAndParkedPlacesFollowTheProgramFolder) {
  EXPECT_EQ(ModelFolder("DUNE9X"), "C:\\Program Files (x86)\\Kestrelon\\DUNE9X");
  EXPECT_EQ(ModelHWPropsPath("DUNE9X"), "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\HWProps.ini");
  EXPECT_EQ(ParkedHWPropsPath("DUNE9X"), "C:\\ProgramData\\Kestrelon\\Parked Settings\\DUNE9XHWProps.ini");
  // A name that would climb out of its parent yields an empty path, so callers must treat an empty
  // result as no place at all.
  EXPECT_EQ(ModelFolder(".."), "");
  EXPECT_EQ(ParkedHWPropsPath("..\\x"), "");
}

}  // namespace
}  // namespace profiles

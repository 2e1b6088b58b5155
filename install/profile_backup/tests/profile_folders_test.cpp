// TWAIN settings folders and HWProps.ini parked, restored and removed, with
// planted links and files that must not be followed or taken.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <vector>

#include "install/profile_backup/guarded_files.h"
#include "install/profile_backup/hwprops_parking.h"
#include "install/profile_backup/tests/profile_fixture.h"
#include "install/profile_backup/twain_settings_folders.h"

namespace profiles {
namespace {

namespace fs = std::filesystem;

// Drives the parking, restoring and removal of TWAIN settings folders and HWProps.ini against real
// files, links and mode bits in the fixture's machine root. Each test lays out folders, calls the
// function under test with a model name, then reads the files back, using distinct contents to
// tell which copy survived where. Functions that take a log callback get RecordLog, which appends
// to the global g_logLines; SetUp empties it, so expectations on the log see only the running
// test.
std::vector<std::string> g_logLines;
// A plain function with printf-style arguments, since the code under test takes it as a callback
// and it can carry no state of its own; hence the global list. vsnprintf cuts a message to the
// 1023 characters that fit before the terminating null.
void RecordLog(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  g_logLines.emplace_back(line);
}

class ProfileFolders : public testing::ProfileFixture {
 protected:
  void SetUp() override {
    g_logLines.clear();
    // The current user's name gives tests a profile that belongs to the account they run under,
    // beside invented users such as "other".
    me_ = platform::current_user_name();
  }
  std::string me_;
};

// Parking renames a folder by adding "Backup" to its name, and restoring takes the suffix off
// again. The user "both" has the two names occupied from the start, so neither direction may
// rename anything there: "current" and "older" must both survive the two calls.
TEST_F(ProfileFolders, OnlyUsersWithTheModelsFolderAreParkedAndAParkedFolderIsNeverOverwritten) {
  const std::string mine = MakeTwainSettings(me_, "DUNE9X", "mine");
  const std::string other = MakeTwainSettings("other", "DUNE9X", "other");
  // A profile without any TWAIN folder: the walk over the users must pass it by and leave no
  // "Backup" folder behind.
  fs::create_directories(Host(Users().usersRoot + "nosettings"));
  MakeTwainSettings("both", "DUNE9X", "current");
  const std::string bothParked = MakeTwainSettings("both", "DUNE9X", "older", kParkedFolderSuffix);
  // The same user also has a second model, which shows that the rename is limited to the model
  // named in the call.
  MakeTwainSettings(me_, "OTHERMODEL", "untouched");

  RenameTwainSettingsFolders("DUNE9X");
  EXPECT_EQ(ReadFile(mine + "Backup\\settings.dat"), "mine");
  EXPECT_FALSE(Exists(mine));
  EXPECT_EQ(ReadFile(other + "Backup\\settings.dat"), "other");
  EXPECT_EQ(ReadFile(TwainSettingsFolder(Users(), "both", "DUNE9X") + "\\settings.dat"), "current");
  EXPECT_EQ(ReadFile(bothParked + "\\settings.dat"), "older");
  EXPECT_FALSE(Exists(TwainSettingsFolder(Users(), "nosettings", "DUNE9X") + "Backup"));
  EXPECT_EQ(ReadFile(TwainSettingsFolder(Users(), me_, "OTHERMODEL") + "\\settings.dat"), "untouched");

  RestoreTwainSettingsFolders("DUNE9X");
  EXPECT_EQ(ReadFile(mine + "\\settings.dat"), "mine");
  EXPECT_FALSE(Exists(mine + "Backup"));
  EXPECT_EQ(ReadFile(other + "\\settings.dat"), "other");
  // Both present: both stay as they were.
  EXPECT_EQ(ReadFile(TwainSettingsFolder(Users(), "both", "DUNE9X") + "\\settings.dat"), "current");
  EXPECT_EQ(ReadFile(bothParked + "\\settings.dat"), "older");
}

// Two kinds of link are planted: one inside a profile, at the TWAIN folder, and one in place of a
// whole profile. Following either would reach the victim's files through somebody else's name.
TEST_F(ProfileFolders, AUsersLinkedTwainFolderIsNotFollowed) {
  // "mallory" points her TWAIN folder at another user's folder.
  const std::string victim = MakeTwainSettings("victim", "DUNE9X", "victim's");
  const fs::path malloryKestrelon = Host(KestrelonUserFolder(Users(), "mallory"));
  fs::create_directories(malloryKestrelon);
  fs::create_directory_symlink(Host(TwainFolder(Users(), "victim")), malloryKestrelon / "TWAIN");
  // The walk itself skips a user folder that is a link.
  fs::create_directory_symlink(Host(Users().usersRoot + "victim"), Host(Users().usersRoot + "alias"));

  // The victim's folder is expected to go here, through the victim's own profile, so this call
  // alone cannot show whether mallory's link was followed. That is why the folder is made again
  // below and then addressed directly through her path.
  RemoveTwainSettingsFolders("DUNE9X");
  // Only the victim's own entry deletes the victim's folder...
  EXPECT_FALSE(Exists(victim));
  MakeTwainSettings("victim", "DUNE9X", "victim's");
  // With the victim's folder back in place, delete and rename through the linked parent must both
  // report access denied. The settings file read afterwards proves that the refusal came before
  // anything was changed.
  EXPECT_EQ(DeleteTree(TwainSettingsFolder(Users(), "mallory", "DUNE9X")), platform::kErrorAccessDenied);
  EXPECT_EQ(RenameNoReplace(TwainSettingsFolder(Users(), "mallory", "DUNE9X"),
                            TwainSettingsFolder(Users(), "mallory", "DUNE9X") + "Backup"),
            platform::kErrorAccessDenied);
  EXPECT_EQ(ReadFile(victim + "\\settings.dat"), "victim's");
}

// Links inside the removed folder, one to a file and one to a directory, must be deleted as links.
// A recursive delete that descended into "linkdir" would take keep.txt with it.
TEST_F(ProfileFolders, RemovingAModelKeepsOtherModelsAndDoesNotFollowLinksInside) {
  const fs::path outside = Host("C:\\Precious\\keep.txt");
  fs::create_directories(outside.parent_path());
  std::ofstream(outside) << "keep";
  const std::string mine = MakeTwainSettings(me_, "DUNE9X", "x");
  fs::create_symlink(outside, Host(mine + "\\link.txt"));
  fs::create_directory_symlink(outside.parent_path(), Host(mine + "\\linkdir"));
  MakeTwainSettings("other", "DUNE9X", "y");
  MakeTwainSettings("other", "OTHERMODEL", "z");

  RemoveTwainSettingsFolders("DUNE9X", RecordLog);
  EXPECT_FALSE(Exists(mine));
  // The model was the only content of this user's TWAIN and Kestrelon folders, so the emptied
  // parents go too. The user "other" still has OTHERMODEL, which keeps those parents in place.
  EXPECT_FALSE(Exists(TwainFolder(Users(), me_)));
  EXPECT_FALSE(Exists(KestrelonUserFolder(Users(), me_)));
  EXPECT_FALSE(Exists(TwainSettingsFolder(Users(), "other", "DUNE9X")));
  EXPECT_TRUE(Exists(TwainSettingsFolder(Users(), "other", "OTHERMODEL")));
  EXPECT_EQ(ReadFile("C:\\Precious\\keep.txt"), "keep");
  EXPECT_NE(std::find(g_logLines.begin(), g_logLines.end(), "DeleteDirectory: " + mine), g_logLines.end());
}

// The older parked file contains "stale", so finding the new text there proves replacement. This
// differs from the TWAIN folders, where an existing parked copy blocks the move.
TEST_F(ProfileFolders, HWPropsIsParkedReplacingAnOlderCopyAndRestoredIntoANewModelFolder) {
  const std::string model = ModelHWPropsPath("DUNE9X");
  WriteFile(model, "[TWAIN]\nTWAIN_Topmost=1\n");
  WriteFile(ParkedHWPropsPath("DUNE9X"), "stale");
  ::chmod(Host(ParkedHWPropsFolder()).c_str(), 0700);

  MoveHWPropsToCommonAppData("DUNE9X");
  EXPECT_FALSE(Exists(model));
  EXPECT_EQ(ReadFile(ParkedHWPropsPath("DUNE9X")), "[TWAIN]\nTWAIN_Topmost=1\n");

  // Removing the whole model folder makes the restore create it again before it can put the file
  // back.
  fs::remove_all(Host(ModelFolder("DUNE9X")));
  RestoreHWPropsFromCommonAppData("DUNE9X");
  EXPECT_EQ(ReadFile(model), "[TWAIN]\nTWAIN_Topmost=1\n");
  EXPECT_FALSE(Exists(ParkedHWPropsPath("DUNE9X")));
}

// With no HWProps.ini in the model folder there is nothing to park, and the older copy must not be
// cleared in preparation for a move that never comes.
TEST_F(ProfileFolders, AModelWithoutHWPropsLeavesAnOlderParkedCopy) {
  WriteFile(ParkedHWPropsPath("DUNE9X"), "older");
  MoveHWPropsToCommonAppData("DUNE9X");
  EXPECT_EQ(ReadFile(ParkedHWPropsPath("DUNE9X")), "older");
}

// Each case plants a parked copy in a way another account could have managed, then restores. The
// installed file must keep its text, as the restore would otherwise carry foreign content into the
// program folder.
TEST_F(ProfileFolders, APlantedParkedFileNeverReachesTheProgramFolder) {
  struct Case {
    const char* what;
    void (*plant)(ProfileFolders&);
  };
  const Case cases[] = {
      {"the old shared folder",
       [](ProfileFolders&) { WriteFile("C:\\ProgramData\\DUNE9XHWProps.ini", "planted"); }},
      {"a folder others may write",
       [](ProfileFolders&) {
         WriteFile(ParkedHWPropsPath("DUNE9X"), "planted");
         ::chmod(Host(ParkedHWPropsFolder()).c_str(), 0777);
       }},
      {"a file others may write",
       [](ProfileFolders&) {
         // The folder is made private with 0700 afterwards, so the file's own mode of 0666 is the
         // one thing left to refuse.
         WriteFile(ParkedHWPropsPath("DUNE9X"), "planted");
         ::chmod(Host(ParkedHWPropsFolder()).c_str(), 0700);
         ::chmod(Host(ParkedHWPropsPath("DUNE9X")).c_str(), 0666);
       }},
      {"a link",
       [](ProfileFolders&) {
         WriteFile("C:\\Users\\Public\\evil.ini", "planted");
         fs::create_directories(Host(ParkedHWPropsFolder()));
         ::chmod(Host(ParkedHWPropsFolder()).c_str(), 0700);
         // The parking folder itself is private here, so the refusal has to come from the parked
         // name being a symbolic link.
         fs::create_symlink(Host("C:\\Users\\Public\\evil.ini"), Host(ParkedHWPropsPath("DUNE9X")));
       }},
      {"a second name of another file",
       [](ProfileFolders&) {
         WriteFile("C:\\Users\\Public\\evil.ini", "planted");
         fs::create_directories(Host(ParkedHWPropsFolder()));
         ::chmod(Host(ParkedHWPropsFolder()).c_str(), 0700);
         // A hard link looks like an ordinary file, so a check for symbolic links does not notice
         // it; its link count of two is what gives it away.
         fs::create_hard_link(Host("C:\\Users\\Public\\evil.ini"), Host(ParkedHWPropsPath("DUNE9X")));
       }},
      {"a linked parking folder",
       [](ProfileFolders&) {
         // The planted file bears the very name a parked copy would have, so going through the
         // linked folder would find it.
         WriteFile("C:\\Users\\Public\\DUNE9XHWProps.ini", "planted");
         fs::create_directories(Host("C:\\ProgramData\\Kestrelon"));
         fs::create_directory_symlink(Host("C:\\Users\\Public"), Host(ParkedHWPropsFolder()));
       }},
  };
  for (const Case& c : cases) {
    // Both trees are wiped before each plant, since a folder mode or link left by the previous
    // case could cause the refusal and hide what the current case tests.
    fs::remove_all(Host("C:\\ProgramData"));
    fs::remove_all(Host("C:\\Users\\Public"));
    WriteFile(ModelHWPropsPath("DUNE9X"), "installed");
    c.plant(*this);
    RestoreHWPropsFromCommonAppData("DUNE9X");
    EXPECT_EQ(ReadFile(ModelHWPropsPath("DUNE9X")), "installed") << c.what;
  }
}

// Parking into a folder that others may write would hand them the settings, so the file has to
// stay in the model folder. Once ProgramData is gone, the same call creates the folder itself and
// the move goes through.
TEST_F(ProfileFolders, ParkingRefusesAFolderOthersCouldHavePreparedAndCreatesItPrivate) {
  WriteFile(ModelHWPropsPath("DUNE9X"), "settings");
  fs::create_directories(Host(ParkedHWPropsFolder()));
  ::chmod(Host(ParkedHWPropsFolder()).c_str(), 0777);
  MoveHWPropsToCommonAppData("DUNE9X");
  EXPECT_EQ(ReadFile(ModelHWPropsPath("DUNE9X")), "settings");  // not given away

  fs::remove_all(Host("C:\\ProgramData"));
  MoveHWPropsToCommonAppData("DUNE9X");
  EXPECT_EQ(ReadFile(ParkedHWPropsPath("DUNE9X")), "settings");
  struct stat info {};
  ASSERT_EQ(::stat(Host(ParkedHWPropsFolder()).c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions, which must give access to the
  // owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The first half leaves the model folder empty, so it goes along with the file and nothing is
// logged. In the second half the INF below Drivers keeps the folder from being removed:
// HWProps.ini still goes, and the failed folder removal produces exactly one log line.
TEST_F(ProfileFolders, DeletingHWPropsRemovesTheModelFolderOnlyWhenEmpty) {
  WriteFile(ModelHWPropsPath("DUNE9X"), "x");
  DeleteHWPropINIFile("DUNE9X", RecordLog);
  EXPECT_FALSE(Exists(ModelFolder("DUNE9X")));
  EXPECT_TRUE(g_logLines.empty());

  WriteFile(ModelHWPropsPath("DUNE9X"), "x");
  WriteFile(ModelFolder("DUNE9X") + "\\Drivers\\DUNE9X.inf", "inf");
  DeleteHWPropINIFile("DUNE9X", RecordLog);
  EXPECT_FALSE(Exists(ModelHWPropsPath("DUNE9X")));
  EXPECT_TRUE(Exists(ModelFolder("DUNE9X") + "\\Drivers\\DUNE9X.inf"));
  ASSERT_EQ(g_logLines.size(), 1u);
  EXPECT_EQ(g_logLines[0], "DeleteHWPropINIFile::RemoveDirectory '" + ModelFolder("DUNE9X") + "' FAILED 00000091");
}

}  // namespace
}  // namespace profiles

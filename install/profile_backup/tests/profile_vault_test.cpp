// The ProfileVault program as a process: its argument-count rule and what it
// parks for every user.
#include <gtest/gtest.h>

#include "install/profile_backup/tests/profile_fixture.h"
#include "install/profile_backup/user_profile_keys.h"
#include "platform/process/process.h"

namespace profiles {
namespace {

// Starts the built program as a separate process and judges it by its exit code and by the files
// and keys it leaves behind. A single argument is taken as the model list and makes folders move;
// with none or two, only the per-user keys are copied. The tests prepare settings for the users
// first, run the program to its end and then look at the results, including two runs that overlap
// and model names meant to lead elsewhere.
class ProfileVaultProgram : public testing::ProfileFixture {
 protected:
  std::uint32_t Run(const std::vector<std::string>& arguments) {
    platform::SpawnOptions options;
    options.program = PROFILE_VAULT_PROGRAM;
    // The argument list carries the program's own name first, so the model list is the argument
    // after it.
    options.arguments.push_back("ProfileVault.exe");
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    platform::SpawnResult started = platform::Process::spawn(options);
    EXPECT_TRUE(started.process.has_value()) << started.detail;
    // A failed start returns a value that cannot be mistaken for the zero the tests expect from a
    // successful run.
    if (!started.process) return 0xFFFFFFFF;
    EXPECT_EQ(started.process->wait(60000), platform::WaitResult::Signaled);
    return started.process->exit_code();
  }
};

TEST_F(ProfileVaultProgram, ArgumentCountDecidesWhetherFoldersMoveButTheKeysAreAlwaysCopied) {
  struct Case {
    std::vector<std::string> arguments;
    bool moves;
  };
  const Case cases[] = {
      {{}, false},
      {{"DUNE9X", "DUNE7"}, false},  // a list with a blank, passed in two pieces
      {{"DUNE9X;DUNE7"}, true},
      {{";DUNE9X;"}, true},
  };
  const std::string me = platform::current_user_name();
  const std::string user = "S-1-5-21-1-2-3-1001";
  for (const Case& c : cases) {
    // A drive emptied: the machine's drive_c/ itself stays.
    for (const auto& entry : std::filesystem::directory_iterator(root().drive_c())) {
      std::filesystem::remove_all(entry.path());
    }
    // The upgrade key left by the previous case would satisfy the last check even if this run
    // copied nothing.
    platform::RegistryKey::predefined(platform::RootKey::Users).delete_tree(user);
    const std::string settings = MakeTwainSettings(me, "DUNE9X", "mine");
    WriteFile(ModelHWPropsPath("DUNE9X"), "hw");
    UserKey(user + "\\" + kButtonAppKey + "\\Profile 1").set_string("Target", "pdf");

    EXPECT_EQ(Run(c.arguments), 0u);
    // The folder must be under exactly one of its two names: with "Backup" when the run moves,
    // without it otherwise.
    EXPECT_EQ(Exists(settings + "Backup"), c.moves) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(Exists(settings), !c.moves);
    EXPECT_EQ(Exists(ParkedHWPropsPath("DUNE9X")), c.moves);
    EXPECT_EQ(UserString(user + "\\" + kUpgradeKey + "\\Profile 1", "Target"), "pdf");
  }
}

// Both runs walk the same eight profiles, so each may find a folder already renamed by the other.
// That must count neither as an error nor as a reason to skip the remaining users.
TEST_F(ProfileVaultProgram, TwoRunsAtOnceParkEverythingOnceAndLoseNothing) {
  const std::string me = platform::current_user_name();
  std::vector<std::string> folders;
  for (int user = 0; user < 8; ++user) {
    const std::string name = user == 0 ? me : "user" + std::to_string(user);
    folders.push_back(MakeTwainSettings(name, "DUNE9X", name));
  }
  WriteFile(ModelHWPropsPath("DUNE9X"), "hw");
  const std::string sid = "S-1-5-21-1-2-3-1001";
  UserKey(sid + "\\" + kButtonAppKey + "\\Profile 1").set_string("Target", "pdf");

  std::vector<platform::Process> runs;
  // Both processes are started before either is waited for, since waiting inside this loop would
  // run them one after the other.
  for (int run = 0; run < 2; ++run) {
    platform::SpawnOptions options;
    options.program = PROFILE_VAULT_PROGRAM;
    options.arguments = {"ProfileVault.exe", "DUNE9X"};
    platform::SpawnResult started = platform::Process::spawn(options);
    ASSERT_TRUE(started.process.has_value()) << started.detail;
    runs.push_back(std::move(*started.process));
  }
  for (platform::Process& run : runs) {
    EXPECT_EQ(run.wait(60000), platform::WaitResult::Signaled);
    EXPECT_EQ(run.exit_code(), 0u);
  }
  for (const std::string& folder : folders) {
    EXPECT_FALSE(Exists(folder));
    // Cuts the user's name out of the path, which is also the text written to that user's file.
    // With a root of "C:\Users\", 9 characters long, and the user "user3", the next backslash is
    // at 14, so 5 characters are taken.
    const std::string user = folder.substr(Users().usersRoot.size(), folder.find('\\', Users().usersRoot.size()) -
                                                                           Users().usersRoot.size());
    EXPECT_EQ(ReadFile(folder + "Backup\\settings.dat"), user);
  }
  EXPECT_EQ(ReadFile(ParkedHWPropsPath("DUNE9X")), "hw");
  EXPECT_EQ(UserString(sid + "\\" + kUpgradeKey + "\\Profile 1", "Target"), "pdf");
}

TEST_F(ProfileVaultProgram, HostileModelNamesMoveNothingAndStillEndWithZero) {
  // This is where "..\..\Windows" would lead from the maker's program folder: two steps up to the
  // drive, then into Windows, where a file of the right name waits to be moved.
  WriteFile("C:\\Windows\\HWProps.ini", "system");
  const std::string huge(100000, 'A');
  for (const std::string& list : {std::string(".."), std::string("..\\..\\Windows"), std::string("C:\\Windows"), huge}) {
    EXPECT_EQ(Run({list}), 0u);
  }
  EXPECT_EQ(ReadFile("C:\\Windows\\HWProps.ini"), "system");
}

}  // namespace
}  // namespace profiles

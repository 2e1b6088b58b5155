// InstallDriver, UninstallDriver, CheckReboot and the rollbacks over a real
// installer session, with a stand-in tool started as a child process.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "install/custom_actions/driver/cleanup_folders.h"
#include "install/custom_actions/driver/driver_actions.h"
#include "install/profile_backup/hwprops_parking.h"
#include "install/profile_backup/tests/profile_fixture.h"
#include "install/profile_backup/user_profile_keys.h"
#include "install/sysutil/trace_log.h"
#include "install/tool/rollback_record.h"
#include "platform/installer/installer_session.h"
#include "platform/installer/msi_api.h"
#include "platform/testing/install_file.h"

// Drives the driver actions through an installer session whose CustomActionData holds the model
// list, with a fake tool that takes its exit codes from a text file and records its runs in
// another. Each test scripts the exit codes, runs an action, and then compares the result with the
// recorded runs, the toolbox's state, the log, the registry and the files. The last fixture does
// the same for the folder cleanup, which needs no tool. The log's file name is defined here
// because the logging code leaves it to the program that links it.
const char sysutil::kTraceLogFileName[] = "CustomActions.log";

namespace driver_actions {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTemp = "C:\\ProgramData\\MRVDrvInstall";
constexpr const char* kUser = "S-1-5-21-1-2-3-1001";

// Stands in for the toolbox: tests set the answers in its public fields beforehand and read back
// what the actions left there. Assigning {} brings back the defaults.
class ScriptedToolbox : public ActionToolbox {
 public:
  bool folderKnown = true;
  std::optional<std::pair<std::string, std::uint32_t>> wiaOnly;
  std::uint32_t keep = 0;
  // Empty means SaveRebootRequired was not called since the last read, which differs from a saved
  // false.
  std::optional<bool> rebootMarker;  // what SaveRebootRequired left
  int cancelHidden = 0;

  std::optional<std::string> TempInstallFolder() override {
    return folderKnown ? std::optional<std::string>(kTemp) : std::nullopt;
  }
  std::string ModelInfPath(std::string_view model) override {
    return "C:\\Program Files (x86)\\Kestrelon\\" + std::string(model) + "\\Drivers\\" + std::string(model) + ".inf";
  }
  std::optional<std::pair<std::string, std::uint32_t>> ReadWIAOnlyProperty() override { return wiaOnly; }
  std::uint32_t ReadKeepProfiles() override { return keep; }
  void SaveRebootRequired(bool required) override { rebootMarker = required; }
  // Reading consumes the marker, so a second read without a new save gives false.
  bool ReadRebootRequired() override {
    const bool required = rebootMarker.value_or(false);
    rebootMarker.reset();
    return required;
  }
  void DisableCancelButton() override { ++cancelHidden; }
};

// Holds the toolbox and the latest session, so a test can still look at both after the action has
// returned.
class DriverActions : public profiles::testing::ProfileFixture {
 protected:
  void SetUp() override {
    fs::create_directories(root().drive_c() / "Log");
    // The fake tool is installed under the 64-bit name only, so these tests count on
    // Is64BitWindows() being true; otherwise the action would look for MRVDrvInstall.exe.
    platform::testing::install_file(root(), FAKE_TOOL_PROGRAM, std::string(kTemp) + "\\MRVDrvInstallX.exe");
    fs::permissions(Host(std::string(kTemp) + "\\MRVDrvInstallX.exe"), fs::perms::owner_all, fs::perm_options::add);
  }
  // Each call makes a new session but keeps the same toolbox, so toolbox state carries over from
  // one run to the next while session properties and messages do not.
  std::uint32_t Run(std::uint32_t (*action)(platform::MsiHandle, ActionToolbox&, const ToolWaits&),
                    const std::string& models, const ToolWaits& waits = {}) {
    session_ = std::make_shared<platform::InstallerSession>();
    session_->set_property("CustomActionData", models);
    // The handle closes when this method returns; the session itself lives on in session_, and
    // later steps open another handle to it.
    platform::ScopedMsiHandle handle(platform::open_session_handle(session_));
    return action(handle.get(), toolbox_, waits);
  }
  // The text holds a model and its outcome, such as "A 5" or "A hang". A model that isn't listed
  // ends with 0, as the cases with an empty text show.
  void ExitCodes(const std::string& lines) { WriteFile(std::string(kTemp) + "\\exit-codes.txt", lines); }
  // The runs of the tool, one argument vector each.
  std::vector<std::string> Runs() {
    std::vector<std::string> runs;
    std::istringstream in(ReadFile(std::string(kTemp) + "\\runs.txt"));
    for (std::string line; std::getline(in, line);) runs.push_back(line);
    // Removing the record makes each call return only the runs since the call before it.
    fs::remove(Host(std::string(kTemp) + "\\runs.txt"));
    return runs;
  }
  // Builds the line the fake tool records for one run: program name, switch and INF path joined by
  // bars. It must follow ModelInfPath, or the comparisons fail.
  static std::string Run(const char* toolSwitch, const std::string& model) {
    return "MRVDrvInstallX.exe|" + std::string(toolSwitch) + "|C:\\Program Files (x86)\\Kestrelon\\" + model +
           "\\Drivers\\" + model + ".inf";
  }
  std::string Log() { return ReadFile("C:\\Log\\CustomActions.log"); }
  ScriptedToolbox toolbox_;
  std::shared_ptr<platform::InstallerSession> session_;
};

TEST_F(DriverActions, TheModelListIsWalkedUntilTheToolFails) {
  struct Case {
    const char* models;
    const char* exitCodes;
    std::vector<std::string> runs;
    std::uint32_t result;
    // nullopt expects that the install saved no marker at all, not that it saved false.
    std::optional<bool> reboot;
  };
  // An exit code of 1 counts as success with a restart: "A;B" with "B 1" runs both models, returns
  // 0 and saves true. Codes such as 5 or 0xFFFFFFFF end the walk with 10, so B is not run after A
  // fails. Empty entries are passed over, and ".." is refused before the tool starts.
  const Case cases[] = {
      {"A", "", {Run("-I", "A")}, 0, std::nullopt},
      {"A;B", "", {Run("-I", "A"), Run("-I", "B")}, 0, std::nullopt},
      {"A;B", "A 5", {Run("-I", "A")}, 10, std::nullopt},
      {"A;B", "A 0xFFFFFFFF", {Run("-I", "A")}, 10, std::nullopt},
      {"A;B", "B 1", {Run("-I", "A"), Run("-I", "B")}, 0, true},  // the restart need reaches the installer
      {";A;;B;", "", {Run("-I", "A"), Run("-I", "B")}, 0, std::nullopt},
      {"..;A", "", {}, 10, std::nullopt},
      {"", "", {}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    ExitCodes(c.exitCodes);
    // Clears the marker of the case before, which would otherwise be taken for this one's.
    toolbox_ = {};
    EXPECT_EQ(Run(InstallDriverAction, c.models), c.result) << c.models << " / " << c.exitCodes;
    EXPECT_EQ(Runs(), c.runs) << c.models << " / " << c.exitCodes;
    EXPECT_EQ(toolbox_.rebootMarker, c.reboot) << c.models << " / " << c.exitCodes;
  }
}

// With no folder to run the tool from, both actions fail with 10 and start nothing. The log shows
// FFFFFFFF as the tool's result, since no exit code exists.
TEST_F(DriverActions, WithoutTheTemporaryFolderTheFirstModelFails) {
  toolbox_.folderKnown = false;
  EXPECT_EQ(Run(InstallDriverAction, "A;B"), 10u);
  EXPECT_EQ(Run(UninstallDriverAction, "A;B"), 10u);
  EXPECT_TRUE(Runs().empty());
  EXPECT_NE(Log().find("Install nRet: FFFFFFFF errMsi: 00000000"), std::string::npos);
}

// 2000 characters do not fit the buffer of kCustomActionDataChars, 1024, so the read's own error
// comes back instead of 10 and no model is taken from a cut-off list.
TEST_F(DriverActions, ACustomActionDataTooLongIsTheResultAndRunsNothing) {
  EXPECT_EQ(Run(InstallDriverAction, std::string(2000, 'A')), platform::kErrorMoreData);
  EXPECT_EQ(Run(UninstallDriverAction, std::string(2000, 'A')), platform::kErrorMoreData);
  EXPECT_TRUE(Runs().empty());
}

TEST_F(DriverActions, DrvcfgIsWrittenInThe32BitViewAndTheKeysAlsoIn64Bit) {
  // The model name and the number 7 stand for the property that leads the install to write DRVCFG.
  toolbox_.wiaOnly = std::make_pair(std::string("DUNE9X"), 7u);
  ASSERT_EQ(Run(InstallDriverAction, "DUNE9X"), 0u);
  platform::RegistryKey key32;
  ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                .open("Software\\Kestrelon\\DUNE9X", platform::kKeyRead | platform::kKeyWow64_32Key, key32),
            platform::kErrorSuccess);
  // The fallback 99 differs from the 7 written, so a missing value can't pass for a stored one.
  EXPECT_EQ(platform::read_dword_or(key32, "DRVCFG", 99), 7u);
  platform::RegistryKey key64;
  ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                .open("Software\\Kestrelon\\DUNE9X", platform::kKeyRead | platform::kKeyWow64_64Key, key64),
            platform::kErrorSuccess);
  // Here 99 is the expected answer: the key exists in the 64-bit view but holds no DRVCFG.
  EXPECT_EQ(platform::read_dword_or(key64, "DRVCFG", 99), 99u);

  // An uninstall for good of a model whose INF names it removes both.
  WriteFile(toolbox_.ModelInfPath("DUNE9X"), "[Strings]\nHAL_MODEL=\"DUNE9X\"\nUSBDeviceDesc=\"Duneskipper 9X\"\n");
  ASSERT_EQ(Run(UninstallDriverAction, "DUNE9X"), 0u);
  EXPECT_EQ(Runs(), (std::vector<std::string>{Run("-I", "DUNE9X"), Run("-U", "DUNE9X")}));
  // Both views are checked, because a delete in one view leaves a key in the other.
  for (const platform::RegSam view : {platform::kKeyWow64_32Key, platform::kKeyWow64_64Key}) {
    platform::RegistryKey gone;
    EXPECT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .open("Software\\Kestrelon\\DUNE9X", platform::kKeyRead | view, gone),
              platform::kErrorFileNotFound);
  }
}

// Follows the restart need over two actions: the uninstall saves the marker, and CheckRebootAction
// turns it into the session's RebootAtEnd mode.
TEST_F(DriverActions, AnUninstallNeedingARestartPassesItToTheInstallerAtTheEnd) {
  ExitCodes("DUNE9X 1");
  EXPECT_EQ(Run(UninstallDriverAction, "DUNE9X"), 0u);
  EXPECT_EQ(toolbox_.rebootMarker, std::optional<bool>(true));
  EXPECT_NE(Log().find("Uninstall END errMsi: 00000000 , Reboot: 00000001"), std::string::npos);
  // The handle Run() used is already closed, so a second one is opened on the same session; the
  // mode set through it is then read from session_.
  platform::ScopedMsiHandle handle(platform::open_session_handle(session_));
  EXPECT_EQ(CheckRebootAction(handle.get(), toolbox_), 0u);
  EXPECT_TRUE(session_->mode(platform::MsiRunMode::RebootAtEnd));

  // A failed uninstall asks for nothing, and clears an older marker.
  ExitCodes("DUNE9X 7");
  toolbox_.rebootMarker = true;
  EXPECT_EQ(Run(UninstallDriverAction, "DUNE9X"), 10u);
  EXPECT_EQ(toolbox_.rebootMarker, std::optional<bool>(false));
  // Two uninstalls ran, one good and one failed, so the button has to be hidden on the failing
  // path too.
  EXPECT_EQ(toolbox_.cancelHidden, 2);
}

// Runs the same uninstall twice on the same data, first with keep = 1 and then with 0. The order
// matters, since the second run removes what the first must leave in place.
TEST_F(DriverActions, AnUninstallForGoodRemovesTheModelsSettingsAndAKeptOneParksProfilesAside) {
  WriteFile(toolbox_.ModelInfPath("DUNE9X"), "[Strings]\nHAL_MODEL=DUNE9X\nUSBDeviceDesc=\"Duneskipper 9X\"\n");
  WriteFile(profiles::ModelHWPropsPath("DUNE9X"), "hw");
  const std::string me = platform::current_user_name();
  const std::string settings = MakeTwainSettings(me, "DUNE9X", "x");
  const std::string app = std::string(kUser) + "\\" + profiles::kButtonAppKey;
  UserKey(app + "\\Duneskipper 9X #1");
  // A button profile of another device, there to show that the removal goes by the device name
  // from the INF and does not clear the whole key.
  UserKey(app + "\\Other #1");

  // Kept: a reinstall leaves everything, with the profiles copied aside.
  toolbox_.keep = 1;
  ASSERT_EQ(Run(UninstallDriverAction, "DUNE9X"), 0u);
  EXPECT_TRUE(UserKeyExists(app + "\\Duneskipper 9X #1"));
  // The profile is in both places after a kept uninstall: it was copied to the upgrade key, not
  // moved.
  EXPECT_TRUE(UserKeyExists(std::string(kUser) + "\\" + profiles::kUpgradeKey + "\\Duneskipper 9X #1"));
  EXPECT_TRUE(Exists(settings));
  EXPECT_TRUE(Exists(profiles::ModelHWPropsPath("DUNE9X")));

  // For good.
  toolbox_.keep = 0;
  ASSERT_EQ(Run(UninstallDriverAction, "DUNE9X"), 0u);
  EXPECT_FALSE(UserKeyExists(app + "\\Duneskipper 9X #1"));
  EXPECT_TRUE(UserKeyExists(app + "\\Other #1"));
  EXPECT_FALSE(Exists(settings));
  EXPECT_FALSE(Exists(profiles::ModelHWPropsPath("DUNE9X")));
}

// The model name read from the INF becomes part of paths and keys, so ".." would point at the
// parent. The file and the key planted here lie outside the model's own and must outlive the
// uninstall, which still returns 0.
TEST_F(DriverActions, AnInfNamingAnOddModelDeletesNothingOutsideIt) {
  WriteFile(toolbox_.ModelInfPath("DUNE9X"), "[Strings]\nHAL_MODEL=..\nUSBDeviceDesc=\"Duneskipper 9X\"\n");
  WriteFile("C:\\Program Files (x86)\\Kestrelon\\HWProps.ini", "other");
  platform::RegistryKey maker;
  platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
      .create("Software\\Kestrelon\\Other", platform::kKeyAllAccess | platform::kKeyWow64_32Key, maker);
  ASSERT_EQ(Run(UninstallDriverAction, "DUNE9X"), 0u);
  EXPECT_EQ(ReadFile("C:\\Program Files (x86)\\Kestrelon\\HWProps.ini"), "other");
  platform::RegistryKey still;
  EXPECT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                .open("Software\\Kestrelon\\Other", platform::kKeyRead | platform::kKeyWow64_32Key, still),
            platform::kErrorSuccess);
}

// Gives the tool 500 ms and checks that it is ended, that the action fails with 10 and that the
// list stops at A. The logged 00000103 is 259, the value RunInstallerTool returns on a timeout.
TEST_F(DriverActions, AToolThatOutrunsItsWaitIsEndedAndTheActionFails) {
  for (const char* how : {"hang", "stop"}) {
    ExitCodes(std::string("A ") + how);
    EXPECT_EQ(Run(InstallDriverAction, "A;B", ToolWaits{500, 500}), 10u) << how;
    // B never ran; A, however far it got in its time, is gone.
    for (const std::string& run : Runs()) EXPECT_EQ(run, Run("-I", "A")) << how;
    // If the pid file was never written, the read leaves 0 here. The check below must then be
    // skipped, because kill with pid 0 addresses the test's own process group and would succeed.
    pid_t pid = 0;
    std::ifstream(Host(std::string(kTemp) + "\\hung.pid")) >> pid;
    if (pid > 0) {
      // Signal 0 sends nothing and only asks whether the process exists, so a failing call means
      // the tool is gone.
      EXPECT_NE(::kill(pid, 0), 0) << how;
    }
    EXPECT_NE(Log().find("Install: the tool did not end within 500 ms and was stopped"), std::string::npos);
    EXPECT_NE(Log().find("Install nRet: 00000103 errMsi: 00000000"), std::string::npos);
    // Keeps the second round from reading the first round's pid.
    fs::remove(Host(std::string(kTemp) + "\\hung.pid"));
  }
}

// The rollback takes a plain function pointer, which can't carry captured state, so the count is a
// global that each test resets before use.
std::uint32_t g_signals = 0;
std::uint32_t CountSignal(platform::MsiHandle) { return ++g_signals; }

// A rollback whose reinstall fails says so (the machine is not as before);
// one with nothing of its run to undo succeeds.
TEST_F(DriverActions, ARollbackThatCannotReinstallFailsAndOnlyAReinstallSignals) {
  ExitCodes("A 9");
  g_signals = 0;
  session_ = std::make_shared<platform::InstallerSession>();
  session_->set_property("CustomActionData", "A");
  platform::ScopedMsiHandle handle(platform::open_session_handle(session_));
  // The reinstall ends with 9, which the wrapper passes on as 10, and the signal isn't sent.
  EXPECT_EQ(UninstallDriverRollback("UninstallDriver_1_Rollback", handle.get(), toolbox_, CountSignal), 10u);
  EXPECT_EQ(g_signals, 0u);
  EXPECT_NE(Log().find(">> UninstallDriver_1_Rollback END err:10"), std::string::npos);
  // The script for A still says 9, yet the install rollback ends with 0.
  EXPECT_EQ(InstallDriverRollback(handle.get(), toolbox_), 0u);
  EXPECT_NE(Log().find(">> InstallDriver_Rollback END "), std::string::npos);
  // With the script emptied the tool ends with 0, so the same rollback now succeeds and signals
  // exactly once.
  ExitCodes("");
  EXPECT_EQ(UninstallDriverRollback("UninstallDriver_2_Rollback", handle.get(), toolbox_, CountSignal), 0u);
  EXPECT_EQ(g_signals, 1u);
  EXPECT_NE(Log().find(">> UninstallDriver_2_Rollback END err:0"), std::string::npos);
}

// An uninstall the tool refused before it removed anything (a folder it
// must change is read-only): the installer is told the tool's own cause,
// and the rollback installs nothing again (nothing was taken).
TEST_F(DriverActions, ARefusedUninstallNamesItsCauseAndItsRollbackReinstallsNothing) {
  // The record is written by hand, in the folder and for the model the action will use, because
  // the fake tool's script sets only how it ends. Outcome and cause are what the action and the
  // rollback go by afterwards.
  installer::RollbackRecord record(kTemp, "A");
  ASSERT_TRUE(record.begin(true));
  record.set_outcome(installer::RunOutcome::Untouched);
  record.set_cause("C:\\Windows\\System32\\DriverStore: read-only file system; nothing was removed");
  ExitCodes("A 19");
  EXPECT_EQ(Run(UninstallDriverAction, "A"), 10u);
  EXPECT_EQ(Runs(), std::vector<std::string>{Run("-U", "A")});
  std::vector<std::string> said;
  for (const platform::InstallerSession::Message& message : session_->messages()) {
    // The top byte of the type holds the kind of message and the lower bits hold button and icon
    // flags, so the mask is needed before comparing. Messages without fields are skipped, as
    // front() needs at least one.
    if ((message.type & 0xFF000000u) == platform::kInstallMessageError && !message.fields.empty()) {
      said.push_back(message.fields.front());
    }
  }
  EXPECT_EQ(said, std::vector<std::string>{"the driver installer tool failed: C:\\Windows\\System32\\DriverStore: "
                                           "read-only file system; nothing was removed"});

  g_signals = 0;
  // Uses the session of the failed uninstall, so the rollback gets the same model list.
  platform::ScopedMsiHandle handle(platform::open_session_handle(session_));
  EXPECT_EQ(UninstallDriverRollback("UninstallDriver_1_Rollback", handle.get(), toolbox_, CountSignal), 0u);
  // The -U run was already taken by the earlier Runs() call, so an empty list means the rollback
  // started no tool; 0 signals and a result of 0 go with that.
  EXPECT_TRUE(Runs().empty());
  EXPECT_EQ(g_signals, 0u);
}

}  // namespace
}  // namespace driver_actions

namespace driver_actions {
namespace {

// Needs only the log folder, since the cleanup action takes neither a toolbox nor a tool.
class CleanupFolders : public profiles::testing::ProfileFixture {
 protected:
  void SetUp() override { std::filesystem::create_directories(root().drive_c() / "Log"); }
};

// A is empty and B holds a file, so the first pass removes A alone and still returns 0. The list
// also has an empty entry and "..", which must not disturb the result.
TEST_F(CleanupFolders, OnlyEmptyProgramFoldersGo) {
  std::filesystem::create_directories(Host(profiles::ModelFolder("A")));
  WriteFile(profiles::ModelFolder("B") + "\\left.txt", "x");
  auto session = std::make_shared<platform::InstallerSession>();
  session->set_property("CustomActionData", "A;;B;..");
  platform::ScopedMsiHandle handle(platform::open_session_handle(session));
  EXPECT_EQ(CleanupFoldersAction(handle.get()), 0u);
  EXPECT_FALSE(Exists(profiles::ModelFolder("A")));
  EXPECT_TRUE(Exists(profiles::ModelFolder("B") + "\\left.txt"));
  const std::string log = ReadFile("C:\\Log\\CustomActions.log");
  // 00000091 is 145, the Windows error for a directory that is not empty.
  EXPECT_NE(log.find("CleanupFolders RemoveDirectory '" + profiles::ModelFolder("B") + "' failed width 00000091"),
            std::string::npos);

  // With its file gone B can be removed, and so can the Kestrelon folder above it once nothing is
  // left inside. A is already missing in this second pass, which doesn't make the action fail.
  std::filesystem::remove(Host(profiles::ModelFolder("B") + "\\left.txt"));
  EXPECT_EQ(CleanupFoldersAction(handle.get()), 0u);
  EXPECT_FALSE(Exists("C:\\Program Files (x86)\\Kestrelon"));
}

}  // namespace
}  // namespace driver_actions

// Installer sequences through the entry points: the temporary folder filled
// from the database, the tool run per model (a stand-in that records its
// runs), cleanup, the reboot need at the end, and a failed install rolled
// back.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "install/profile_backup/tests/profile_fixture.h"
#include "install/tool/rollback_record.h"
#include "platform/devices/device_setup.h"
#include "platform/files/path_mapping.h"
#include "platform/installer/installer_database.h"
#include "platform/installer/installer_session.h"
#include "platform/installer/msi_api.h"

namespace {

namespace fs = std::filesystem;
using EntryPoint = std::uint32_t(platform::MsiHandle);

constexpr const char* kTemp = "C:\\ProgramData\\MRVDrvInstall";

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

class MrvSequences : public profiles::testing::ProfileFixture {
 protected:
  void SetUp() override {
    fs::create_directories(root().drive_c() / "Log");
    library_ = ::dlopen(MRV_ACTIONS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    database_ = root().directory() / "product.db";
    platform::create_installer_database(database_);
    std::ifstream tool(FAKE_TOOL_PROGRAM, std::ios::binary);
    platform::add_binary_row(database_, "MRVDrvInstallX", std::vector<std::uint8_t>{std::istreambuf_iterator<char>(tool), {}});
    platform::add_binary_row(database_, "HELP_ENU", Bytes("help"));
    // Ties the DUNE9X.dat row to its installed place; the test of second names expects that to be
    // C:\Program Files\Kestrelon\DUNE9X\DUNE9X.dat.
    platform::add_binary_row(database_, "BinaryTablePaths", Bytes("[Win64]\nDUNE9X.dat=38\\Kestrelon\\DUNE9X\\DUNE9X.dat\n"));
    platform::add_binary_row(database_, "DUNE9X.dat", Bytes("model data"));
  }
  void TearDown() override {
    if (library_ != nullptr) ::dlclose(library_);
  }
  // Each call gets a handle of its own, while the session outlives it for later checks. The code
  // for a missing entry point, 0xFFFFFFFF, matches no expected result.
  std::uint32_t Call(const char* name, const std::shared_ptr<platform::InstallerSession>& session) {
    auto* entry = reinterpret_cast<EntryPoint*>(::dlsym(library_, name));
    EXPECT_NE(entry, nullptr) << name;
    if (entry == nullptr) return 0xFFFFFFFF;
    platform::ScopedMsiHandle handle(platform::open_session_handle(session));
    return entry(handle.get());
  }
  // An empty REMOVE makes this an installation, "ALL" an uninstall. DRVCFG is given as the text
  // 0x7 and must reach the registry as the number 7.
  std::shared_ptr<platform::InstallerSession> Immediate(const char* remove = "") {
    auto session = std::make_shared<platform::InstallerSession>(database_);
    session->set_property("DRVCFG", "0x7");
    session->set_property("ShortName", "DUNE9X");
    session->set_property("REMOVE", remove);
    return session;
  }
  // Models are separated by semicolons, as in "A;B". The default phase is Deferred; rollback entry
  // points are called with InstallPhase::Rollback.
  static std::shared_ptr<platform::InstallerSession> Deferred(const std::string& models,
                                                              platform::InstallPhase phase = platform::InstallPhase::Deferred) {
    auto session = std::make_shared<platform::InstallerSession>(fs::path{}, phase);
    session->set_property("CustomActionData", models);
    return session;
  }
  std::vector<std::string> Runs() {
    std::vector<std::string> runs;
    std::istringstream in(ReadFile(std::string(kTemp) + "\\runs.txt"));
    // Drops the text up to the first bar, so a line "x|-I|path" gives "-I|path". A line without a
    // bar is kept whole, since npos + 1 is 0.
    for (std::string line; std::getline(in, line);) runs.push_back(line.substr(line.find('|') + 1));
    return runs;
  }
  // The path has blanks in "Program Files (x86)", so each run also checks that it reaches the tool
  // as a single argument.
  static std::string Inf(const std::string& model) {
    return "C:\\Program Files (x86)\\Kestrelon\\" + model + "\\Drivers\\" + model + ".inf";
  }
  void* library_ = nullptr;
  fs::path database_;
};

TEST_F(MrvSequences, AnInstallRunsTheToolOnTheModelAndLeavesOnlyItsSettings) {
  ASSERT_EQ(Call("PrepareInstallation", Immediate()), 0u);
  for (const char* file : {"MRVDrvInstallX.exe", "HELP_ENU.cab", "BinaryTablePaths.ini", "DUNE9X.dat", "DRVCFG.WO",
                           "KEEPPROFILES.KP"}) {
    EXPECT_TRUE(Exists(std::string(kTemp) + "\\" + file)) << file;
  }
  ASSERT_EQ(Call("InstallDriver", Deferred("DUNE9X")), 0u);
  EXPECT_EQ(Runs(), std::vector<std::string>{"-I|" + Inf("DUNE9X")});  // a path with blanks as one argument
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                .open("Software\\Kestrelon\\DUNE9X", platform::kKeyRead | platform::kKeyWow64_32Key, key),
            platform::kErrorSuccess);
  // 99 is the fallback for a missing value, so a value that was never written cannot pass for 7.
  EXPECT_EQ(platform::read_dword_or(key, "DRVCFG", 99), 7u);

  EXPECT_EQ(Call("CleanupInstallation", Immediate()), 0u);
  // Cleanup takes the whole folder away, including the run list, so Runs() has to be read before
  // it.
  EXPECT_FALSE(Exists(kTemp));
  auto last = Immediate();
  EXPECT_EQ(Call("CheckReboot", last), 0u);
  EXPECT_FALSE(last->mode(platform::MsiRunMode::RebootAtEnd));
}

TEST_F(MrvSequences, AnUninstallNeedingARestartAsksForItAtTheEnd) {
  ASSERT_EQ(Call("PrepareInstallation", Immediate("ALL")), 0u);
  EXPECT_FALSE(Exists(std::string(kTemp) + "\\DRVCFG.WO"));  // REMOVE set
  WriteFile(std::string(kTemp) + "\\exit-codes.txt", "DUNE9X 1");
  EXPECT_EQ(Call("UninstallDriver", Deferred("DUNE9X")), 0u);
  EXPECT_EQ(Runs(), std::vector<std::string>{"-U|" + Inf("DUNE9X")});
  EXPECT_EQ(Call("CleanupInstallation", Immediate()), 0u);
  // A new session, after cleanup has run: the restart need has to be kept outside both the earlier
  // sessions and the temporary folder.
  auto last = Immediate();
  EXPECT_EQ(Call("CheckReboot", last), 0u);
  EXPECT_TRUE(last->mode(platform::MsiRunMode::RebootAtEnd));
  auto again = Immediate();
  EXPECT_EQ(Call("CheckReboot", again), 0u);  // the marker was consumed
  EXPECT_FALSE(again->mode(platform::MsiRunMode::RebootAtEnd));
}

// An uninstall's rollback installs the driver again from the tool's folder:
// the preparation keeps there each file the package installed, as a second
// name of the installed file while that holds the package's bytes (no room
// needed on the disk), else written out of the database.
TEST_F(MrvSequences, AnUninstallKeepsTheInstalledFilesForItsRollbackUnderSecondNames) {
  const std::string installed = "C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9X.dat";
  const fs::path installed_host = platform::map_windows_path(installed).value();
  const fs::path kept = platform::map_windows_path(std::string(kTemp) + "\\DUNE9X.dat").value();
  // The first content equals the database row, so the kept file may be a second name of the
  // installed one. The second differs, so the kept file must be written from the database.
  for (const char* content : {"model data", "another build's data"}) {
    SCOPED_TRACE(content);
    fs::create_directories(installed_host.parent_path());
    std::ofstream(installed_host, std::ios::binary | std::ios::trunc) << content;
    ASSERT_EQ(Call("PrepareInstallation", Immediate("ALL")), 0u);
    std::ifstream in(kept, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "model data");
    // equivalent is true when both paths lead to the same file, not merely to equal bytes. That
    // tells a second name from a copy, which the content check above cannot.
    EXPECT_EQ(fs::equivalent(kept, installed_host), std::string_view(content) == "model data");
    EXPECT_EQ(Call("CleanupInstallation", Immediate()), 0u);
    // Cleanup may remove only the kept name; the installed file has to stay under its own.
    EXPECT_TRUE(fs::exists(installed_host));
  }
}

TEST_F(MrvSequences, AFailedInstallIsRolledBackAndLeavesNothingBehind) {
  ASSERT_EQ(Call("PrepareInstallation", Immediate()), 0u);
  // The tool's code 5 for A turns into the action's result 10, logged as 0000000A, and ends the
  // list before B.
  WriteFile(std::string(kTemp) + "\\exit-codes.txt", "A 5");
  EXPECT_EQ(Call("InstallDriver", Deferred("A;B")), 10u);
  EXPECT_EQ(Runs(), std::vector<std::string>{"-I|" + Inf("A")});  // B is not run
  // The stand-in recorded nothing it changed: there is nothing to take back.
  EXPECT_EQ(Call("InstallDriver_Rollback", Deferred("A;B", platform::InstallPhase::Rollback)), 0u);
  // The same single entry as before: the rollback started the tool no further time.
  EXPECT_EQ(Runs(), std::vector<std::string>{"-I|" + Inf("A")});
  EXPECT_EQ(Call("PrepareInstallation_1_Rollback", Deferred("", platform::InstallPhase::Rollback)), 0u);
  EXPECT_FALSE(Exists(kTemp));
  const std::string log = ReadFile("C:\\Log\\CustomActions.log");
  for (const char* line : {"InstallDriver END: 0000000A", "InstallDriver_Rollback START <<", ">> InstallDriver_Rollback END ",
                           "PrepareInstallation_1_Rollback START <<", ">> PrepareInstallation_1_Rollback END"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

// What the tool recorded of its run decides the rollback: an earlier
// installation gets its replaced files back and is not uninstalled; a fresh
// one the tool left behind is uninstalled, one it undid itself is not; a
// file of another product it replaced is written back in every case.
TEST_F(MrvSequences, TheRollbackRestoresAnEarlierInstallationAndUninstallsOnlyAFreshOne) {
  struct Case {
    const char* what;
    bool installed_before;
    installer::RunOutcome outcome;
    bool uninstalled;
  };
  // The last column is true only for a fresh install whose outcome is not Undone. A killed tool
  // leaves Running, which counts as left behind.
  const Case cases[] = {
      {"a repair the tool undid", true, installer::RunOutcome::Undone, false},
      {"a repair whose tool was killed", true, installer::RunOutcome::Running, false},
      {"a repair that failed after the tool", true, installer::RunOutcome::Installed, false},
      {"a fresh install the tool undid", false, installer::RunOutcome::Undone, false},
      {"a fresh install whose tool was killed", false, installer::RunOutcome::Running, true},
      {"a fresh install that failed after the tool", false, installer::RunOutcome::Installed, true},
  };
  const std::string other = "C:\\Windows\\System32\\A.DLL";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Call("PrepareInstallation", Immediate()), 0u);
    // Starts each case with no runs listed, so Runs() below shows the rollback's own runs alone.
    fs::remove(platform::map_windows_path(std::string(kTemp) + "\\runs.txt").value());
    WriteFile(other, "another product's");
    // The test writes the record the tool would have written. The order matters: keep has to copy
    // the file while it still holds the other product's content, before the WriteFile below
    // replaces it.
    installer::RollbackRecord record(kTemp, "A");
    ASSERT_TRUE(record.begin(c.installed_before));
    ASSERT_TRUE(record.keep(other));
    record.set_outcome(c.outcome);
    WriteFile(other, "this installation's");
    EXPECT_EQ(Call("InstallDriver_Rollback", Deferred("A", platform::InstallPhase::Rollback)), 0u);
    // A fresh install left behind gives exactly one -U run; the other cases must not start the
    // tool at all.
    EXPECT_EQ(Runs(), c.uninstalled ? std::vector<std::string>{"-U|" + Inf("A")} : std::vector<std::string>{});
    EXPECT_EQ(ReadFile(other), "another product's");
    EXPECT_EQ(Call("PrepareInstallation_1_Rollback", Deferred("", platform::InstallPhase::Rollback)), 0u);
  }
  // A new installation does not take an earlier one's record for its own.
  ASSERT_EQ(Call("PrepareInstallation", Immediate()), 0u);
  installer::RollbackRecord stale(kTemp, "A");
  ASSERT_TRUE(stale.begin(false));
  // The second preparation has to drop the record begun above; otherwise a later rollback would
  // act on an outcome that belongs to an earlier run.
  ASSERT_EQ(Call("PrepareInstallation", Immediate()), 0u);
  EXPECT_FALSE(stale.exists());
}

TEST_F(MrvSequences, TheRealToolTakesAnInfPathWithBlanksAsOneArgument) {
  std::ifstream tool(INSTALLER_TOOL_PROGRAM, std::ios::binary);
  platform::add_binary_row(database_, "MRVDrvInstallX",
                           std::vector<std::uint8_t>{std::istreambuf_iterator<char>(tool), {}});
  ASSERT_EQ(Call("PrepareInstallation", Immediate()), 0u);
  // Without its DIFx library beside it the tool stops (-4), but only after
  // taking its two arguments: the path's blanks made no more of them (-3).
  EXPECT_EQ(Call("InstallDriver", Deferred("DUNE9X")), 10u);
  const std::string log = ReadFile("C:\\Log\\CustomActions.log");
  // The action returns 10 and does not show the tool's own code, so the log has to tell. FFFFFFFC
  // is -4 as 32 bits; a path split at its blanks would have given -3, which is FFFFFFFD.
  EXPECT_NE(log.find("Install dwExitCode: FFFFFFFC"), std::string::npos) << log;
}

TEST_F(MrvSequences, TheTreeIsReenumeratedAfterAReinstallOnly) {
  auto immediate = Immediate();
  EXPECT_EQ(Call("SignalHWChange", immediate), 0u);
  EXPECT_EQ(platform::reenumeration_count(root()), 1u);
  ASSERT_EQ(immediate->messages().size(), 1u);  // the Cancel button hidden
  ASSERT_EQ(Call("PrepareInstallation", Immediate()), 0u);
  // With no exit code set the reinstall succeeds, and the count goes from 1 to 2.
  EXPECT_EQ(Call("UninstallDriver_2_Rollback", Deferred("DUNE9X", platform::InstallPhase::Rollback)), 0u);
  EXPECT_EQ(platform::reenumeration_count(root()), 2u);
  // From here the tool ends with 3: the rollback returns 10 and the count must stay at 2.
  WriteFile(std::string(kTemp) + "\\exit-codes.txt", "DUNE9X 3");
  EXPECT_EQ(Call("UninstallDriver_1_Rollback", Deferred("DUNE9X", platform::InstallPhase::Rollback)), 10u);
  EXPECT_EQ(platform::reenumeration_count(root()), 2u);
  const std::string log = ReadFile("C:\\Log\\CustomActions.log");
  EXPECT_NE(log.find("SignalHWChange END: 00000000"), std::string::npos);
}

TEST_F(MrvSequences, AReinstallRollbackThatFailsSaysSo) {
  ASSERT_EQ(Call("PrepareInstallation", Immediate()), 0u);
  WriteFile(std::string(kTemp) + "\\exit-codes.txt", "DUNE9X 3");
  EXPECT_EQ(Call("UninstallDriver_1_Rollback", Deferred("DUNE9X", platform::InstallPhase::Rollback)), 10u);
  // A failed rollback ends its log entry with the code in decimal, err:10, unlike the hexadecimal
  // form of the plain actions' END lines.
  EXPECT_NE(ReadFile("C:\\Log\\CustomActions.log").find(">> UninstallDriver_1_Rollback END err:10"), std::string::npos);
}

}  // namespace

// The whole package installed into a fresh machine and removed again, with
// the package's own BinaryTablePaths.ini and model INF: what the install
// leaves is compared with a table, and the uninstall leaves nothing of the
// package but its logs and the released counts, with the button
// application's monitor as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "install/tool/driver_files.h"
#include "install/tool/exit_codes.h"
#include "install/tool/installer_tool.h"
#include "install/tool/tests/fake_steps.h"
#include "install/tool/tests/installer_fixture.h"
#include "install/tool/use_counts.h"
#include "platform/files/ini_file.h"
#include "platform/files/path_mapping.h"
#include "platform/security/file_security.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/testing/install_file.h"
#include "platform/testing/registry_keys.h"
#include "platform/testing/run_program.h"

namespace installer {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInf = "C:\\Temp\\Install\\Model Files\\DUNE9X.inf";
constexpr const char* kJl4 = "Jumplink 4.0 Monitor";
// Released counts stay at 0 for other installers that read them.
const std::set<std::string> kReleasedCounts = {
    "SOFTWARE\\Kestrelon", "SOFTWARE\\Kestrelon\\CommonFiles", "SOFTWARE\\Kestrelon\\CommonFiles\\64",
    "SOFTWARE\\WOW6432Node\\Kestrelon", "SOFTWARE\\WOW6432Node\\Kestrelon\\CommonFiles",
    "SOFTWARE\\WOW6432Node\\Kestrelon\\CommonFiles\\32"};

class PackageInstall : public testing::InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    const std::string tool = testing::kToolFolder;
    platform::testing::install_file(root(), PACKAGE_DIR "/BinaryTablePaths.ini", tool + "\\BinaryTablePaths.ini");
    platform::testing::install_file(root(), PACKAGE_DIR "/DUNE9X.inf", kInf);
    platform::testing::install_file(root(), MRVUTILS_LIBRARY, tool + "\\MRVUtils.dll");
    WriteText(tool + "\\HELP_ENU.CAB", "help");
    WriteText(tool + "\\HELP_DEU.CAB", "Hilfe");
    // Every listed file: the recording stand-in for programs, a stamped file else.
    const platform::IniFile ini(tool + "\\BinaryTablePaths.ini");
    for (const std::string& line : ini.section_lines("Win64")) {
      const std::string source = line.substr(0, line.find('='));
      if (source.size() > 4 && source.substr(source.size() - 4) == ".exe") {
        InstallShim(tool + "\\" + source);
      } else {
        WriteVersionedFile(tool + "\\" + source, "2, 0, 0, 5", source);
      }
    }
    InstallShimService("C:\\Program Files\\Kestrelon\\Jumplink 4.0\\JL4Monitor.exe", true, kJl4, 2);
    // The folders every Windows machine has.
    for (const char* folder : {"C:\\Program Files (x86)\\Common Files", "C:\\Program Files\\Common Files",
                               "C:\\Windows\\Twain_32", "C:\\Windows\\Twain_64"}) {
      fs::create_directories(platform::map_windows_path(folder).value());
    }
    services_.push_back("DUNE9XMonitor");
    steps_.strings["HAL_MODEL"] = "DUNE9X";
  }

  // Every file and folder of the drive but the logs and the tool's own folder.
  std::set<std::string> Tree() const {
    std::set<std::string> entries;
    const fs::path drive = root().drive_c();
    for (auto it = fs::recursive_directory_iterator(drive); it != fs::recursive_directory_iterator(); ++it) {
      const std::string relative = fs::relative(it->path(), drive).string();
      if (relative == "Log" || relative == "Temp") {
        it.disable_recursion_pending();
        continue;
      }
      entries.insert(relative);
    }
    return entries;
  }
  std::set<std::string> Keys() const { return platform::testing::keys_below(platform::RootKey::LocalMachine, ""); }
  int Run(const char* action) {
    return RunInstallerTool({std::string(testing::kToolFolder) + "\\MRVDrvInstallX.exe", action, kInf}, steps_,
                            {testing::kToolFolder});
  }

  testing::FakeSteps steps_;
};

TEST_F(PackageInstall, InstallMatchesTheTableAndUninstallLeavesNothing) {
  const std::set<std::string> tree_before = Tree();
  const std::set<std::string> keys_before = Keys();

  ASSERT_EQ(Run("-I"), kExitSuccess);
  const std::set<std::string> tree = Tree();
  const std::string pf = "Program Files/Kestrelon/DUNE9X/";
  const std::string pf86 = "Program Files (x86)/Kestrelon/DUNE9X/";
  for (const std::string& file :
       {std::string("Windows/System32/DUNE9X.DLL"), std::string("Windows/SysWOW64/DUNE9X.DLL"), pf + "DUNE9XK.dll",
        pf + "DUNE9XHK.exe", pf + "DUNE9XIP.dll", pf + "DUNE9XMonitor.exe", pf + "DUNE9XInvokeTask.exe",
        pf86 + "DUNE9XIP.dll", pf86 + "DUNE9XQK.dll", pf86 + "MRVScannerCalibrator.exe", pf86 + "JLDUNE9X.dll",
        pf86 + "DUNE9XNotificationsWrapper.exe", std::string("Program Files (x86)/Common Files/Kestrelon/Common/MRVPrgsView.dll"),
        std::string("Program Files/Common Files/Kestrelon/MRVUtils.dll"), std::string("Windows/Twain_32/DUNE9X/ENG/HELP_ENU.chm"),
        std::string("Windows/Twain_64/DUNE9X/DEU/HELP_DEU.chm"),
        std::string("Windows/Twain_32/Kestrelon/DUNE9X.ds")}) {
    EXPECT_TRUE(tree.count(file)) << file;
  }
  // Registrations: COM libraries through the system's tool, the monitor as
  // a running service, the notifications server as a local server.
  const auto regsvr = Records("RegSvr32.exe");
  ASSERT_EQ(regsvr.size(), 4u);
  EXPECT_EQ(regsvr[0][1], "C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XIP.dll");
  EXPECT_EQ(regsvr[3][1], "C:\\Program Files (x86)\\Common Files\\Kestrelon\\Common\\MRVPrgsView.dll");
  EXPECT_EQ(Records("DUNE9XNotificationsWrapper.exe")[0][0], "-RegServer");
  EXPECT_TRUE(IsRunning("DUNE9XMonitor"));
  // Counts: the x86 common file in the 32-bit view, the utility library in the 64-bit one.
  EXPECT_EQ(ReadUseCount(UseCountKeyOfType(1), "MRVPrgsView.dll"), 1);
  EXPECT_EQ(ReadUseCount({kCommonFiles64Key, 0}, kSharedUtilsDll), 1);
  // The folders carry no access list of their own: nobody may replace a service binary.
  for (const char* folder : {"C:\\Program Files\\Kestrelon", "C:\\Program Files\\Kestrelon\\DUNE9X"}) {
    platform::FileSecurity security;
    ASSERT_EQ(platform::get_file_security(folder, security), platform::kErrorSuccess);
    EXPECT_FALSE(security.dacl) << folder;
  }
  EXPECT_TRUE(IsRunning(kJl4));

  ASSERT_EQ(Run("-U"), kExitSuccess);
  EXPECT_EQ(Tree(), tree_before);
  std::set<std::string> keys_left;
  for (const std::string& key : Keys()) {
    if (!keys_before.count(key)) keys_left.insert(key);
  }
  EXPECT_EQ(keys_left, kReleasedCounts);
  EXPECT_EQ(ReadUseCount(UseCountKeyOfType(1), "MRVPrgsView.dll"), 0);
  EXPECT_FALSE(IsInstalled("DUNE9XMonitor"));
  EXPECT_TRUE(IsRunning(kJl4));
  platform::ServiceConfig jl4;
  ASSERT_EQ(platform::query_service(kJl4, jl4), platform::kErrorSuccess);
  EXPECT_EQ(jl4.start, 2u);
}

// The tool as a program, with a DIFx library beside it that fails the
// driver package's install: the run ends with the library's result and
// takes back what it added before, so the machine is as it was.
TEST_F(PackageInstall, ProgramWithAFailingDifxLibraryEndsWithItsResultAndLeavesNothing) {
  const std::string tool = std::string(testing::kToolFolder) + "\\MRVDrvInstallX.exe";
  platform::testing::install_file(root(), INSTALLER_TOOL_PROGRAM, tool);
  struct Case {
    const char* library;
    std::uint32_t result;
  };
  // A copy without the install entry point; a copy that does not fit the
  // system, with no system copy to turn to.
  for (const Case& c : {Case{DIFX_NO_INSTALL, kDifxEntryMissing}, Case{DIFX_BAD_ENVIRONMENT, 10}}) {
    SCOPED_TRACE(c.library);
    platform::testing::install_file(root(), c.library, std::string(testing::kToolFolder) + "\\DifxAPIx.dll");
    const std::set<std::string> tree_before = Tree();
    const std::set<std::string> keys_before = Keys();

    EXPECT_EQ(platform::testing::run_program(tool, {"-I", kInf}), c.result) << Log("DifXActions.log");
    char error[32];
    std::snprintf(error, sizeof error, "Error: 0x%08X", c.result);
    EXPECT_NE(Log("DifXActions.log").find(error), std::string::npos);
    EXPECT_EQ(Tree(), tree_before);
    for (const std::string& key : Keys()) {
      EXPECT_TRUE(keys_before.count(key) || kReleasedCounts.count(key)) << key;
    }
    EXPECT_EQ(ReadUseCount(UseCountKeyOfType(1), "MRVPrgsView.dll"), 0);
    EXPECT_EQ(ReadUseCount({kCommonFiles64Key, 0}, kSharedUtilsDll), 0);
    // Every registration the run made is undone.
    std::size_t registered = 0;
    std::size_t unregistered = 0;
    for (const auto& run : Records("RegSvr32.exe")) ++(run.size() > 1 && run[1] == "/u" ? unregistered : registered);
    EXPECT_GT(registered, 0u);
    EXPECT_EQ(unregistered, registered);
    EXPECT_FALSE(IsInstalled("DUNE9XMonitor"));
    EXPECT_TRUE(IsRunning(kJl4));
  }
}

}  // namespace
}  // namespace installer

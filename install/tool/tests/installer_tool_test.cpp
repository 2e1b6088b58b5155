// The tool's flows in a fresh machine with the DIFx and INF steps scripted:
// exit codes, install and uninstall order, the undo of a failed install and
// the button application's monitor put back as it was.
#include "install/tool/installer_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "install/sysutil/service_control.h"
#include "install/tool/driver_files.h"
#include "install/tool/exit_codes.h"
#include "install/tool/tests/fake_steps.h"
#include "install/tool/tests/installer_fixture.h"
#include "install/tool/use_counts.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/files/path_mapping.h"
#include "platform/testing/install_file.h"

namespace installer {
namespace {

using testing::FakeSteps;

// The blank in the folder name puts a path with a space through each flow that uses this INF.
constexpr const char* kInf = "C:\\Temp\\Install\\Driver Files\\DUNE9X.inf";
constexpr const char* kJl4 = "Jumplink 4.0 Monitor";
constexpr const char* kTool = "C:\\Temp\\Install\\MRVDrvInstallX.exe";

// Each test calls RunInstallerTool inside the test process. The DIFx and INF steps go to steps_,
// which answers as the test scripted it and records its calls in order, while files, use counts
// and services change for real in the test's machine. A test therefore checks three things: the
// exit code, the order of the recorded calls, and the state the run leaves behind.
class ToolFlows : public testing::InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    WriteText(kInf, "[Strings]\r\nHAL_MODEL=DUNE9X\r\n");
    platform::testing::install_file(root(), MRVUTILS_LIBRARY, std::string(testing::kToolFolder) + "\\MRVUtils.dll");
    InstallShim(std::string(testing::kToolFolder) + "\\DUNE9XMonitor.exe");
    WriteVersionedFile(std::string(testing::kToolFolder) + "\\shared.dll", "1, 0, 0, 1");
    WriteText(std::string(testing::kToolFolder) + "\\HELP_ENU.CAB", "help");
    // A line gives the source file in the tool folder, then its destination and a type. The entry
    // shared.dll=43\Kestrelon\shared.dll ends up as C:\Program Files\Common
    // Files\Kestrelon\shared.dll, where later tests look for it. ServiceRegOnly registers the
    // monitor without starting it; starting it is a separate step of the install.
    WriteText(std::string(testing::kToolFolder) + "\\BinaryTablePaths.ini",
              "[Win64]\r\n"
              "DUNE9XMonitor.exe=38\\Kestrelon\\DUNE9X\\DUNE9XMonitor.exe,ServiceRegOnly\r\n"
              "shared.dll=43\\Kestrelon\\shared.dll,COMDLL\r\n");
    services_.push_back("DUNE9XMonitor");
  }
  // Puts the program path in front as argument zero, so callers pass just what follows the program
  // name, and an empty list still reaches the tool as one element. The usage text in the log
  // repeats this path. The list is taken by value, so the insert leaves a caller's case table
  // unchanged.
  int Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kTool);
    return RunInstallerTool(arguments, steps_, context_);
  }
  // A failed query fails the test but does not end it, so the returned number means something only
  // when the EXPECT above it held.
  std::uint32_t StartType(const char* service) const {
    platform::ServiceConfig config;
    EXPECT_EQ(platform::query_service(service, config), platform::kErrorSuccess);
    return config.start;
  }
  // The overload with an error code does not throw, so a case may remove a file that no earlier
  // case wrote.
  static void RemoveFile(std::string_view windows_path) {
    std::error_code ignored;
    std::filesystem::remove(platform::map_windows_path(windows_path).value(), ignored);
  }
  // A released count stays in the registry at 0, and a model that was never installed has to pass
  // as well, so the counts are compared with <= 0 and not looked up as missing. The whole
  // Kestrelon folder must be gone, so a test that plants its own files below C:\Program
  // Files\Kestrelon can't use this check.
  bool NothingOfTheModelLeft() const {
    return !Exists("C:\\Program Files\\Kestrelon") && !Exists("C:\\Program Files\\Common Files\\Kestrelon") &&
           !Exists("C:\\Windows\\Twain_32\\DUNE9X") && !IsInstalled("DUNE9XMonitor") &&
           ReadUseCount(UseCountKeyOfType(2), "shared.dll") <= 0 &&
           ReadUseCount({kCommonFiles64Key, 0}, kSharedUtilsDll) <= 0;
  }

  // Lives as long as the test: a scripted result stays in force for each later Run until it is set
  // back, and calls keeps growing until it is cleared.
  FakeSteps steps_;
  ToolContext context_{testing::kToolFolder};
};

// The number of arguments is judged before the DIFx library is loaded; the action and the INF's
// existence are judged after it. That is why the first three cases record no call and the others
// record exactly one.
TEST_F(ToolFlows, ExitCodes) {
  struct Case {
    std::vector<std::string> arguments;
    int code;
    bool difx_loaded;
  };
  // An action is a hyphen and a single letter: "/I", "I" and "-install" are refused although the
  // INF beside them exists.
  const Case cases[] = {
      {{}, kExitNotEnoughParameters, false},
      {{"-I"}, kExitNotEnoughParameters, false},
      {{"-I", kInf, "extra"}, kExitTooManyParameters, false},
      {{"/I", kInf}, kExitUnrecognizedAction, true},
      {{"-install", kInf}, kExitUnrecognizedAction, true},
      {{"I", kInf}, kExitUnrecognizedAction, true},
      {{"-x", kInf}, kExitUnrecognizedAction, true},
      {{"-I", "C:\\Nowhere\\Missing Folder\\DUNE9X.inf"}, kExitInfMissing, true},
      {{"-i", "C:\\Temp\\Install\\Driver Files\\Missing.inf"}, kExitInfMissing, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments[0]);
    steps_.calls.clear();
    EXPECT_EQ(Run(c.arguments), c.code);
    EXPECT_EQ(!steps_.calls.empty() && steps_.calls[0] == "LoadDifx", c.difx_loaded);
    EXPECT_EQ(steps_.calls.size(), c.difx_loaded ? 1u : 0u);  // nothing else ran
  }
  // The log prints a negative exit code as its unsigned 32-bit value, so -3 appears as 0xFFFFFFFD.
  EXPECT_NE(Log("DifXActions.log").find("Error: 0xFFFFFFFD\\n\\tUsage: C:\\Temp\\Install\\MRVDrvInstallX.exe [-i|-I|-u|-U]"),
            std::string::npos);
  // A library that does not load ends the run before any file, count or service is touched.
  steps_.difx_loads = false;
  EXPECT_EQ(Run({"-I", kInf}), kExitNoDifxLibrary);
  EXPECT_TRUE(NothingOfTheModelLeft());
}

// The exact lists pin the order of the steps: old devices go before the new package is installed,
// and the uninstall removes the ghost nodes last.
TEST_F(ToolFlows, InstallThenUninstall) {
  EXPECT_EQ(Run({"-I", kInf}), kExitSuccess);
  EXPECT_EQ(steps_.calls, (std::vector<std::string>{"LoadDifx", std::string("DeleteOldDevices ") + kInf,
                                                    std::string("Install ") + kInf}));
  EXPECT_TRUE(IsRunning("DUNE9XMonitor"));
  EXPECT_EQ(ReadUseCount(UseCountKeyOfType(2), "shared.dll"), 1);
  EXPECT_EQ(ReadUseCount({kCommonFiles64Key, 0}, kSharedUtilsDll), 1);
  // The help archive's ENU suffix selects the language folder ENG.
  EXPECT_TRUE(Exists("C:\\Windows\\Twain_64\\DUNE9X\\ENG\\HELP_ENU.chm"));
  EXPECT_NE(Log("DifXActions.log").find("Result: Operation successful."), std::string::npos);

  // Without the clear, the list compared below would begin with the install's three calls.
  steps_.calls.clear();
  EXPECT_EQ(Run({"-U", kInf}), kExitSuccess);
  // The store's copy is looked up first: its folders must be changeable before anything goes.
  EXPECT_EQ(steps_.calls, (std::vector<std::string>{
                              "LoadDifx", std::string("GetPath ") + kInf, std::string("InfUninstall ") + kInf,
                              std::string("GetPath ") + kInf,
                              "Uninstall C:\\Windows\\System32\\DriverStore\\FileRepository\\dune9x.inf_amd64_1\\dune9x.inf",
                              "RemoveGhost DUNE9X"}));
  EXPECT_TRUE(NothingOfTheModelLeft());
}

// A device that is not attached does not fail the install, since the package is in and waits for
// the device. A restart wish turns success into its own exit code, for an install and an uninstall
// alike.
TEST_F(ToolFlows, RestartNeedsAndDeviceNotAttached) {
  steps_.install_result = kDifxNoSuchDevinst;
  EXPECT_EQ(Run({"-i", kInf}), kExitSuccess);
  // The earlier result would otherwise still apply to the next run.
  steps_.install_result = 0;
  steps_.install_restart = true;
  EXPECT_EQ(Run({"-I", kInf}), kExitRestartNeeded);
  steps_.uninstall_restart = true;
  EXPECT_EQ(Run({"-u", kInf}), kExitRestartNeeded);
  EXPECT_NE(Log("DifXActions.log").find("Result: Operation successful. (reboot required)"), std::string::npos);
}

// The DIFx result becomes the exit code with its bits unchanged: 0xE0000303 comes back as the int
// -536870141, and the log shows it in hex again.
TEST_F(ToolFlows, FailedDifxInstallEndsWithItsResultAndLeavesNothing) {
  steps_.install_result = kDifxEntryMissing;
  EXPECT_EQ(Run({"-I", kInf}), static_cast<int>(kDifxEntryMissing));
  EXPECT_TRUE(NothingOfTheModelLeft());
  EXPECT_NE(Log("DifXActions.log").find("Error: 0xE0000303"), std::string::npos);
}

// Two models share shared.dll and the utility library. The DUNE7 install brings each count to 1,
// and the failed DUNE9X install must leave it at 1. If the uninstall that follows released it once
// more, the count would reach 0 and the files would go while DUNE7 still needs them.
TEST_F(ToolFlows, RollbackAfterAFailedInstallReleasesNothingTwice) {
  // The model is read through these scripted strings and not from the text of kInf, so one INF
  // path can stand for DUNE7 first and DUNE9X later.
  steps_.strings["HAL_MODEL"] = "DUNE7";
  ASSERT_EQ(Run({"-I", kInf}), kExitSuccess);
  steps_.strings["HAL_MODEL"] = "DUNE9X";
  steps_.install_result = kDifxEntryMissing;
  EXPECT_EQ(Run({"-I", kInf}), static_cast<int>(kDifxEntryMissing));
  EXPECT_EQ(Run({"-U", kInf}), kExitSuccess);  // the custom actions' rollback
  EXPECT_EQ(ReadUseCount(UseCountKeyOfType(2), "shared.dll"), 1);
  EXPECT_EQ(ReadUseCount({kCommonFiles64Key, 0}, kSharedUtilsDll), 1);
  EXPECT_TRUE(Exists("C:\\Program Files\\Common Files\\Kestrelon\\shared.dll"));
  EXPECT_TRUE(Exists("C:\\Program Files\\Common Files\\Kestrelon\\MRVUtils.dll"));
}

// The undo takes back only what the failing run itself added. Here the same model is already
// installed, so its counts stay at 1 and its service and files remain.
TEST_F(ToolFlows, FailedInstallLeavesAnEarlierInstallWhole) {
  ASSERT_EQ(Run({"-I", kInf}), kExitSuccess);
  steps_.install_result = kDifxEntryMissing;  // a repair that fails
  EXPECT_EQ(Run({"-I", kInf}), static_cast<int>(kDifxEntryMissing));
  EXPECT_EQ(ReadUseCount(UseCountKeyOfType(2), "shared.dll"), 1);
  EXPECT_EQ(ReadUseCount({kCommonFiles64Key, 0}, kSharedUtilsDll), 1);
  EXPECT_TRUE(IsInstalled("DUNE9XMonitor"));
  EXPECT_TRUE(Exists("C:\\Program Files\\Common Files\\Kestrelon\\shared.dll"));
}

TEST_F(ToolFlows, ListedFileThatCannotBeInstalledFailsTheInstall) {
  // Replaces the table from SetUp. The first line can be installed; the second has no source file
  // in the tool folder, so shared.dll has to be taken back again.
  WriteText(std::string(testing::kToolFolder) + "\\BinaryTablePaths.ini",
            "[Win64]\r\nshared.dll=43\\Kestrelon\\shared.dll,COMDLL\r\nmissing.dll=43\\Kestrelon\\missing.dll\r\n");
  EXPECT_EQ(Run({"-I", kInf}), kExitListedFilesFailed);
  EXPECT_EQ(steps_.calls.back(), std::string("DeleteOldDevices ") + kInf);  // DIFx never ran
  EXPECT_TRUE(NothingOfTheModelLeft());
}

// An install of an INF naming no valid model code changes nothing; its
// uninstall takes the model from the package's records (the driver store's
// copy of the INF, else the name the package gave the INF), so a damaged INF
// never blocks it and never steers a path.
TEST_F(ToolFlows, ModelCodesRefusedBeforeAnyChange) {
  // Both files lie where a model code used unchecked in a path could lead. Joined to
  // C:\Windows\Twain_32, the code ".." would name C:\Windows itself, and clearing that would take
  // source.ds along.
  WriteText("C:\\Windows\\Twain_32\\OtherVendor\\source.ds", "keep");
  WriteText("C:\\Program Files\\Kestrelon\\DUNE7\\c.dat", "keep");
  struct Case {
    std::optional<std::string> model;  // the INF's HAL_MODEL
    std::optional<std::string> stored_model;  // the driver store copy's, when it is there
    const char* uninstalled;
  };
  // The last column is the model whose ghost nodes the uninstall removes. With "*" in the INF and
  // DUNE9X2 in the store's copy it is DUNE9X2; with "DUNE7/../x" and ".." neither is valid, so the
  // file name DUNE9X.inf decides.
  const Case cases[] = {
      {"", std::nullopt, "DUNE9X"},
      {"..", std::nullopt, "DUNE9X"},
      {"DUNE9X\\..\\..", std::nullopt, "DUNE9X"},
      {"..\\..\\x", "DUNE9X", "DUNE9X"},
      {"DUNE7/../x", "..", "DUNE9X"},
      {"*", "DUNE9X2", "DUNE9X2"},
      {std::nullopt, std::nullopt, "DUNE9X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model.value_or("(none)"));
    if (c.model) {
      steps_.strings["HAL_MODEL"] = *c.model;
    } else {
      steps_.strings.erase("HAL_MODEL");
    }
    // The store's copy is both a file and its scripted strings. Each case sets or removes the two
    // together, or the copy of the case before would answer for it.
    steps_.stored_strings.reset();
    if (c.stored_model) {
      steps_.stored_strings = steps_.strings;
      (*steps_.stored_strings)["HAL_MODEL"] = *c.stored_model;
      WriteText(FakeSteps::kStoredInf, "stored");
    } else {
      RemoveFile(FakeSteps::kStoredInf);
    }
    steps_.calls.clear();
    EXPECT_EQ(Run({"-I", kInf}), kExitInvalidModel);
    // The refusal comes before DeleteOldDevices, so not even an old device is lost.
    EXPECT_EQ(steps_.calls, (std::vector<std::string>{"LoadDifx"}));
    EXPECT_EQ(Run({"-U", kInf}), kExitSuccess);
    EXPECT_EQ(steps_.calls.back(), std::string("RemoveGhost ") + c.uninstalled);
    // The devices are found by the store's copy when there is one.
    const std::string devices_by = std::string("InfUninstall ") + (c.stored_model ? FakeSteps::kStoredInf : kInf);
    EXPECT_NE(std::find(steps_.calls.begin(), steps_.calls.end(), devices_by), steps_.calls.end());
  }
  // An INF the package did not name after a model is refused outright.
  steps_.strings["HAL_MODEL"] = "..";
  RemoveFile(FakeSteps::kStoredInf);
  WriteText("C:\\Temp\\Install\\Driver Files\\a b.inf", "[Strings]\r\n");
  EXPECT_EQ(Run({"-U", "C:\\Temp\\Install\\Driver Files\\a b.inf"}), kExitInvalidModel);
  EXPECT_TRUE(Exists("C:\\Windows\\Twain_32\\OtherVendor\\source.ds"));
  EXPECT_TRUE(Exists("C:\\Program Files\\Kestrelon\\DUNE7\\c.dat"));
}

// A model code can be valid and still be unknown to the tool's model table. The install succeeds
// and registers the monitor, but does not start it.
TEST_F(ToolFlows, ModelOutsideTheTableStartsNoMonitor) {
  steps_.strings["HAL_MODEL"] = "DUNE8";
  EXPECT_EQ(Run({"-I", kInf}), kExitSuccess);
  EXPECT_TRUE(IsInstalled("DUNE9XMonitor"));
  EXPECT_FALSE(IsRunning("DUNE9XMonitor"));
}

// Each case brings the service into a start type and a state, runs an uninstall and expects both
// back, also when the INF step throws and the run ends early.
TEST_F(ToolFlows, ButtonMonitorPutBackAsItWas) {
  struct Case {
    std::uint32_t start_type;
    bool running;
    bool inf_uninstall_throws;  // the early -5 end
  };
  InstallShimService("C:\\Program Files\\Kestrelon\\Jumplink 4.0\\JL4Monitor.exe", false, kJl4, 2);
  for (const Case& c : {Case{2, true, false}, Case{4, false, false}, Case{3, true, true}, Case{2, false, true}}) {
    SCOPED_TRACE(std::to_string(c.start_type) + (c.running ? " running" : " stopped"));
    // The start type is set before the state because a disabled service can't be started: the
    // second case leaves type 4 behind, and the third needs type 3 before its start.
    ASSERT_TRUE(sysutil::SetServiceStartType(kJl4, c.start_type));
    if (c.running != IsRunning(kJl4)) {
      platform::ServiceStatus status;
      ASSERT_EQ(c.running ? platform::start_service(kJl4) : platform::stop_service_and_wait(kJl4, 20000, status),
                platform::kErrorSuccess);
    }
    steps_.inf_uninstall_throws = c.inf_uninstall_throws;
    EXPECT_EQ(Run({"-U", kInf}), c.inf_uninstall_throws ? kExitUnrecognizedAction : kExitSuccess);
    EXPECT_EQ(StartType(kJl4), c.start_type);
    EXPECT_EQ(IsRunning(kJl4), c.running);
  }
  EXPECT_EQ(Log("DifXActions.log").find("Error: 0xFFFFFFFB"), std::string::npos);  // -5 here has no usage line
}

TEST_F(ToolFlows, PackageMissingFromTheStoreCleansTheStoreWithoutDifx) {
  WriteText("C:\\Windows\\System32\\DriverStore\\FileRepository\\dune9x.inf_amd64_9\\DUNE9X.cat", "broken");
  steps_.get_path_result = kDifxNotInStore;
  EXPECT_EQ(Run({"-U", kInf}), kExitSuccess);
  EXPECT_FALSE(Exists("C:\\Windows\\System32\\DriverStore\\FileRepository\\dune9x.inf_amd64_9"));
  // The test is for a prefix, so "InfUninstall ..." is allowed and only the DIFx call "Uninstall
  // ..." fails it.
  for (const std::string& call : steps_.calls) EXPECT_NE(call.rfind("Uninstall ", 0), 0u) << call;

  steps_.calls.clear();
  // A lookup that throws is handled like a package that is not in the store.
  steps_.get_path_throws = true;
  EXPECT_EQ(Run({"-U", kInf}), kExitSuccess);
  for (const std::string& call : steps_.calls) EXPECT_NE(call.rfind("Uninstall ", 0), 0u) << call;
}

TEST_F(ToolFlows, FailedDifxUninstallIsReported) {
  ASSERT_EQ(Run({"-I", kInf}), kExitSuccess);
  steps_.uninstall_result = 0xE0000247;
  EXPECT_EQ(Run({"-U", kInf}), static_cast<int>(0xE0000247));
  EXPECT_TRUE(NothingOfTheModelLeft());  // the other steps still ran
  // The first and the last position are equal when the line occurs once.
  EXPECT_EQ(Log("DifXActions.log").rfind("Result: Operation successful."),
            Log("DifXActions.log").find("Result: Operation successful."));  // only the install's
}

}  // namespace
}  // namespace installer

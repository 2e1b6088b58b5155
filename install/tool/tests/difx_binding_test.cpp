// The DIFx binding against the machine's DIFx library and its test copies:
// where it loads from, the guarded calls, the rebind after result 10, the store.
#include "install/tool/difx_binding.h"

#include <sys/stat.h>

#include "install/tool/tests/device_fixture.h"
#include "platform/devices/device_setup.h"
#include "platform/testing/install_file.h"

namespace installer {
namespace {

// Drives a DifxApiBinding against DIFx libraries placed beside the tool, in System32, or both.
// Each test places its copies, loads one, calls the package functions and checks the results, the
// device node, the driver store or the log. The binding carries state from call to call: a load
// fills in its entry points and an install can replace or lose them, so later calls run against
// whatever is bound by then.
constexpr const char* kTool = "C:\\Temp\\Install\\MRVInstallDriverX.exe";
constexpr const char* kBeside = "C:\\Temp\\Install\\DifxAPIx.dll";
constexpr const char* kSystem = "C:\\Windows\\System32\\DifxAPI.dll";
constexpr const char* kInf = "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Drivers\\DUNE9X.inf";

class DifxBindingTest : public testing::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    Write(kInf, testing::ModelInf("DUNE9X", "Kestrelon Duneskipper 9X", ""));
    Write("C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Drivers\\DUNE9X.cat", "catalog");
    // The folder is then closed to other users with mode 0700. A library in a folder that others
    // can write to is refused, so without this the tests that load from kBeside would fail.
    ASSERT_EQ(platform::create_windows_directories("C:\\Temp\\Install", root()), 0u);
    ::chmod(Host("C:\\Temp\\Install").c_str(), 0700);
  }
  void Place(const char* built, const char* where) { platform::testing::install_file(root(), built, where); }
  std::string PresentNode() {
    std::string id;
    EXPECT_EQ(platform::create_root_device(root(), "IMAGE", testing::kImageClass, {"DUNE9X_DRIVER_PNP_ID"}, id), 0u);
    return id;
  }
  std::size_t Count(const std::string& text) const {
    std::size_t n = 0;
    const std::string log = Log();
    // The search moves on by one character after each match, so overlapping matches would be
    // counted too.
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

TEST_F(DifxBindingTest, InstallBindsAPresentNodeAndUninstallTakesItBack) {
  Place(DIFX_LIBRARY, kSystem);
  const std::string node = PresentNode();
  DifxApiBinding binding;
  // Nothing was placed beside the tool, so this load fails and is logged, and the same binding can
  // still take the system's copy afterwards.
  ASSERT_FALSE(LoadDifxApiBeside(binding, kTool));
  ASSERT_TRUE(LoadDifxApiFromSystem(binding));
  EXPECT_NE(Log().find("LoadLibrary C:\\Temp\\Install\\DifxAPIx.dll failed with error code 0000007E"), std::string::npos);

  // It starts as true so that the check below proves DifxInstall clears the flag rather than
  // leaving it alone.
  bool reboot = true;
  EXPECT_EQ(DifxInstall(binding, kInf, reboot), 0u);
  EXPECT_FALSE(reboot);
  std::vector<platform::DeviceNode> nodes;
  ASSERT_EQ(platform::find_devices_by_hardware_id(root(), "DUNE9X_DRIVER_PNP_ID", nodes), 0u);
  // There is still one node: the install bound the one already present and did not add a second.
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_FALSE(nodes[0].driver_key.empty());
  EXPECT_EQ(nodes[0].description, "Kestrelon Duneskipper 9X");

  std::string stored;
  ASSERT_EQ(DifxGetPath(binding, kInf, stored), 0u);
  EXPECT_TRUE(stored.starts_with("C:\\Windows\\System32\\DriverStore\\FileRepository\\dune9x.inf_")) << stored;
  EXPECT_TRUE(Exists(stored));
  EXPECT_EQ(DifxUninstall(binding, stored, reboot), 0u);
  EXPECT_FALSE(Exists(stored));
  // Both calls go by the driver store. Once the stored copy is uninstalled, the source INF's path
  // is answered with "not in store".
  EXPECT_EQ(DifxGetPath(binding, kInf, stored), platform::difx::kErrorDriverPackageNotInStore);
  EXPECT_EQ(DifxUninstall(binding, kInf, reboot), platform::difx::kErrorDriverPackageNotInStore);
}

TEST_F(DifxBindingTest, NoDeviceLeavesThePackageInTheStore) {
  Place(DIFX_LIBRARY, kSystem);
  DifxApiBinding binding;
  ASSERT_TRUE(LoadDifxApiFromSystem(binding));
  bool reboot = false;
  // This result means that no device matched, not that nothing happened: the package has been
  // added, and DifxGetPath finds it. An INF that does not exist gives a different error.
  EXPECT_EQ(DifxInstall(binding, kInf, reboot), platform::difx::kErrorNoSuchDevinst);
  std::string stored;
  EXPECT_EQ(DifxGetPath(binding, kInf, stored), 0u);
  EXPECT_EQ(DifxInstall(binding, "C:\\Nowhere\\none.inf", reboot), platform::kErrorFileNotFound);
}

TEST_F(DifxBindingTest, CopyThatDoesNotFitIsReplacedByTheSystemsOnce) {
  Place(DIFX_BAD_ENVIRONMENT, kBeside);
  Place(DIFX_LIBRARY, kSystem);
  PresentNode();
  DifxApiBinding binding;
  ASSERT_TRUE(LoadDifxApiBeside(binding, kTool));
  bool reboot = false;
  // The copy beside the tool loads but answers with result 10. DifxInstall then binds the system's
  // library and makes the call again, so the caller sees only the second result, 0. One load line
  // for each path shows that the switch happens once.
  EXPECT_EQ(DifxInstall(binding, kInf, reboot), 0u);
  EXPECT_EQ(Count("Load DIFxAPI: C:\\Temp\\Install\\DifxAPIx.dll"), 1u);
  EXPECT_EQ(Count("Load DIFxAPI: C:\\Windows\\System32\\DifxAPI.dll"), 1u);
  std::string stored;
  EXPECT_EQ(DifxGetPath(binding, kInf, stored), 0u);  // the system's copy stays bound
}

TEST_F(DifxBindingTest, FailedRebindLeavesEveryLaterCallWithoutEntryPoints) {
  Place(DIFX_BAD_ENVIRONMENT, kBeside);
  DifxApiBinding binding;
  ASSERT_TRUE(LoadDifxApiBeside(binding, kTool));
  bool reboot = false;
  // There is no system copy to turn to, so the first result is returned. The old entry points are
  // gone by then, and the later calls report a missing entry point although DifxAPIx.dll is still
  // beside the tool.
  EXPECT_EQ(DifxInstall(binding, kInf, reboot), platform::difx::kErrorBadEnvironment);
  std::string stored;
  EXPECT_EQ(DifxGetPath(binding, kInf, stored), platform::difx::kErrorMissingEntryPoint);
  EXPECT_EQ(DifxUninstall(binding, kInf, reboot), platform::difx::kErrorMissingEntryPoint);
  EXPECT_NE(Log().find("LoadLibrary C:\\Windows\\System32\\DifxAPI.dll failed"), std::string::npos);
}

TEST_F(DifxBindingTest, MissingEntryPointIsNotCalledNorRebound) {
  Place(DIFX_NO_UNINSTALL, kBeside);
  Place(DIFX_LIBRARY, kSystem);
  DifxApiBinding binding;
  ASSERT_TRUE(LoadDifxApiBeside(binding, kTool));
  bool reboot = false;
  // A library that lacks one function still loads, and the gap shows only when that function is
  // called. The single load line proves that the system's copy was not tried, although it was
  // there.
  EXPECT_EQ(DifxUninstall(binding, kInf, reboot), platform::difx::kErrorMissingEntryPoint);
  EXPECT_EQ(Count("Load DIFxAPI:"), 1u);
}

TEST_F(DifxBindingTest, RestartAskedIsPassedOn) {
  Place(DIFX_RESTART, kSystem);
  PresentNode();
  DifxApiBinding binding;
  ASSERT_TRUE(LoadDifxApiFromSystem(binding));
  bool reboot = false;
  EXPECT_EQ(DifxInstall(binding, kInf, reboot), 0u);
  EXPECT_TRUE(reboot);
}

TEST_F(DifxBindingTest, CopyOthersCouldHavePlacedIsNotLoaded) {
  Place(DIFX_BAD_ENVIRONMENT, kBeside);
  Place(DIFX_LIBRARY, kSystem);
  ::chmod(Host("C:\\Temp\\Install").c_str(), 0777);
  DifxApiBinding binding;
  // Two separate reasons to refuse are tried: first a folder that everyone can write to, then a
  // closed folder holding a file that everyone can write to. The system's copy loads in spite of
  // both.
  EXPECT_FALSE(LoadDifxApiBeside(binding, kTool));
  EXPECT_NE(Log().find("could have been placed by another user"), std::string::npos);
  ::chmod(Host("C:\\Temp\\Install").c_str(), 0700);
  ::chmod(Host(kBeside).c_str(), 0666);
  EXPECT_FALSE(LoadDifxApiBeside(binding, kTool));
  EXPECT_TRUE(LoadDifxApiFromSystem(binding));
}

}  // namespace
}  // namespace installer

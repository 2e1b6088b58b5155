// The tool as a program with the machine's DIFx library: an install binds the
// present scanner node and an uninstall takes node, published INF and store copy away.
#include "install/tool/exit_codes.h"
#include "install/tool/tests/device_fixture.h"
#include "platform/devices/device_setup.h"
#include "platform/difx/driver_store.h"
#include "platform/testing/install_file.h"
#include "platform/testing/run_program.h"

namespace installer {
namespace {

constexpr const char* kTool = "C:\\Temp\\Install\\MRVDrvInstallX.exe";
constexpr const char* kInf = "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Drivers\\DUNE9X.inf";

class DifxProgramTest : public testing::DeviceTest {
 protected:
  int Run(const std::vector<std::string>& arguments) {
    return static_cast<int>(platform::testing::run_program(kTool, arguments));
  }
};

TEST_F(DifxProgramTest, InstallThenUninstall) {
  platform::testing::install_file(root(), INSTALLER_TOOL_PROGRAM, kTool);
  platform::testing::install_file(root(), DIFX_LIBRARY, "C:\\Windows\\System32\\DifxAPI.dll");
  platform::testing::install_file(root(), PACKAGE_DIR "/DUNE9X.inf", kInf);
  std::string node;
  ASSERT_EQ(platform::create_root_device(root(), "IMAGE", testing::kImageClass, {"DUNE9X_DRIVER_PNP_ID"}, node), 0u);

  EXPECT_EQ(Run({"-I", kInf}), kExitSuccess) << Log();
  EXPECT_EQ(ImagingDevices(), std::vector<std::string>{node});
  ASSERT_TRUE(platform::difx::stored_inf_path(kInf).has_value());
  std::string published;
  EXPECT_EQ(platform::find_published_inf(root(), *platform::difx::stored_inf_path(kInf), published), 0u);

  EXPECT_EQ(Run({"-U", kInf}), kExitSuccess) << Log();
  EXPECT_TRUE(ImagingDevices().empty());
  EXPECT_FALSE(platform::difx::stored_inf_path(kInf).has_value());
  EXPECT_FALSE(Exists("C:\\Windows\\INF\\" + published));
}

TEST_F(DifxProgramTest, NoLibraryAnywhere) {
  platform::testing::install_file(root(), INSTALLER_TOOL_PROGRAM, kTool);
  platform::testing::install_file(root(), PACKAGE_DIR "/DUNE9X.inf", kInf);
  EXPECT_EQ(Run({"-I", kInf}), kExitNoDifxLibrary);
}

}  // namespace
}  // namespace installer

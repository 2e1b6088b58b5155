// The tool as a program with the machine's DIFx library: an install binds the
// present scanner node and an uninstall takes node, published INF and store copy away.
#include <fstream>
#include <iterator>

#include "install/tool/exit_codes.h"
#include "install/tool/tests/device_fixture.h"
#include "platform/devices/device_setup.h"
#include "platform/difx/difx_api.h"
#include "platform/difx/driver_store.h"
#include "platform/testing/install_file.h"
#include "platform/testing/run_program.h"

namespace installer {
namespace {

// Runs the built tool as a program on the simulated machine and judges it by its exit code and by
// what it leaves behind: the device node, the published INF, the driver store copy and the log.
// Each test first puts the program in place, and the DIFx library too unless its absence is the
// point. Run passes the arguments, -I to install an INF and -U to uninstall it, and returns the
// exit code.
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
  // The node has to exist before the tool runs, because the library binds a node that is present
  // and answers with an error when there is none.
  ASSERT_EQ(platform::create_root_device(root(), "IMAGE", testing::kImageClass, {"DUNE9X_DRIVER_PNP_ID"}, node), 0u);

  EXPECT_EQ(Run({"-I", kInf}), kExitSuccess) << Log();
  EXPECT_EQ(ImagingDevices(), std::vector<std::string>{node});
  ASSERT_TRUE(platform::difx::stored_inf_path(kInf).has_value());
  std::string published;
  // The published name is looked up while the package is still stored and is kept, since the check
  // after the uninstall needs it to see that the file has left the INF folder.
  EXPECT_EQ(platform::find_published_inf(root(), *platform::difx::stored_inf_path(kInf), published), 0u);

  EXPECT_EQ(Run({"-U", kInf}), kExitSuccess) << Log();
  EXPECT_TRUE(ImagingDevices().empty());
  EXPECT_FALSE(platform::difx::stored_inf_path(kInf).has_value());
  EXPECT_FALSE(Exists("C:\\Windows\\INF\\" + published));
}

// A package no device of this platform can use is refused whole: nothing
// goes into the store or the INF folder, the attached scanner's node stays
// unbound, and the tool ends with the library's answer.
TEST_F(DifxProgramTest, AnInfNamingNoDeviceOfThisPlatformIsRefused) {
  platform::testing::install_file(root(), INSTALLER_TOOL_PROGRAM, kTool);
  platform::testing::install_file(root(), DIFX_LIBRARY, "C:\\Windows\\System32\\DifxAPI.dll");
  std::ifstream in(PACKAGE_DIR "/DUNE9X.inf", std::ios::binary);
  const std::string package(std::istreambuf_iterator<char>(in), {});
  const std::string manufacturer = "%Mfg%=Kestrelon,NTamd64,NTx86";
  // If the package's manufacturer line were worded differently, find would return npos and the
  // replace below would throw. This check stops the test with a clear failure first.
  ASSERT_NE(package.find(manufacturer), std::string::npos);
  // Each call changes a fresh copy of the package, so the cases differ only in this line and can't
  // affect each other.
  auto with_manufacturer = [&](const std::string& line) {
    std::string text = package;
    return text.replace(text.find(manufacturer), manufacturer.size(), line);
  };
  // Each case breaks the path from manufacturer to device ID at another point. The last one also
  // brings its own model sections for both platforms, so only the IDs are missing.
  const struct {
    const char* what;
    std::string inf;
  } cases[] = {
      {"models for another platform only", with_manufacturer("%Mfg%=Kestrelon,NTarm64")},
      {"a models section that is missing", with_manufacturer("%Mfg%=Kestrelon.Gone")},
      {"no manufacturer", with_manufacturer("")},
      {"model lines without ids",
       with_manufacturer("%Mfg%=Kestrelon.Bare,NTamd64,NTx86\r\n[Kestrelon.Bare.NTamd64]\r\n%USBDeviceDesc%=DUNE9X.Scanner"
                         "\r\n[Kestrelon.Bare.NTx86]\r\n%USBDeviceDesc%=DUNE9X.Scanner,,")},
  };
  std::string node;
  ASSERT_EQ(platform::create_root_device(root(), "IMAGE", testing::kImageClass, {"DUNE9X_DRIVER_PNP_ID"}, node), 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write(kInf, c.inf);
    // The exit code is the library's 32-bit result. E0000301 has its top bit set and comes back
    // from Run as a negative int, so it is cast back before comparing.
    EXPECT_EQ(static_cast<std::uint32_t>(Run({"-I", kInf})), platform::difx::kErrorNoDeviceId) << Log();
    EXPECT_NE(Log().find("Install DriverPackageInstall: " + std::string(kInf) + " E0000301"), std::string::npos);
    EXPECT_FALSE(platform::difx::stored_inf_path(kInf).has_value());
    std::error_code none;
    // If the INF folder was never made, is_empty returns false and sets the error code, which
    // counts as nothing published too.
    EXPECT_TRUE(std::filesystem::is_empty(Host("C:\\Windows\\INF"), none) || none) << "nothing published";
    std::vector<platform::DeviceNode> nodes;
    ASSERT_EQ(platform::find_devices_by_hardware_id(root(), "DUNE9X_DRIVER_PNP_ID", nodes), 0u);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].driver_key, "") << "the node stays without a driver";
  }
}

TEST_F(DifxProgramTest, NoLibraryAnywhere) {
  platform::testing::install_file(root(), INSTALLER_TOOL_PROGRAM, kTool);
  platform::testing::install_file(root(), PACKAGE_DIR "/DUNE9X.inf", kInf);
  // With no library in either place, the exit code is the tool's own and not an answer from DIFx.
  EXPECT_EQ(Run({"-I", kInf}), kExitNoDifxLibrary);
}

}  // namespace
}  // namespace installer

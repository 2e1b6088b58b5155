// Where the custom actions' files lie.
#include "install/custom_actions/toolbox/install_folders.h"

#include "install/custom_actions/toolbox/tests/toolbox_fixture.h"
#include "platform/base/bitness.h"

namespace custom_actions {
namespace {

class InstallFoldersTest : public testing::ToolboxTest {};

TEST_F(InstallFoldersTest, Paths) {
  // The program base folder depends on the process bitness; as a 32-bit process the expected path
  // lies under "Program Files (x86)".
  platform::set_process_bitness(platform::Bitness::X86);
  EXPECT_EQ(GetTempInstallFolder(), common_app_data() + "\\MRVDrvInstall");
  EXPECT_EQ(GetRebootMarkerPath(), common_app_data() + "\\MRVDRVReboot.txt");
  EXPECT_EQ(GetModelInfPath("DUNE9X"), "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Drivers\\DUNE9X.inf");
  // Empty, climbing, separated, dot-ended and colon names are no plain folder names, so no path
  // may be built from them.
  for (const char* bad : {"", "..", "..\\Windows", "A/B", "DUNE9X.", "A:B"}) {
    EXPECT_EQ(GetModelInfPath(bad), "") << bad;
  }
}

}  // namespace
}  // namespace custom_actions

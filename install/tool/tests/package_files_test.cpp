// The package's own model INF and BinaryTablePaths.ini: every listed line is
// one the tool installs, and the INF names the model the tool needs.
#include <gtest/gtest.h>

#include <set>

#include "install/tool/binary_table_line.h"
#include "install/tool/model_code.h"
#include "platform/files/inf_file.h"
#include "platform/files/ini_file.h"
#include "platform/files/known_folders.h"
#include "platform/text/case_fold.h"
#include "tools/button_app/button_road_install.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace installer {
namespace {

using PackageFiles = platform::testing::MachineRootTest;

TEST_F(PackageFiles, EveryListedLineIsInstalledSomewhereOfItsOwn) {
  platform::testing::install_file(root(), PACKAGE_DIR "/BinaryTablePaths.ini", "C:\\Temp\\BinaryTablePaths.ini");
  const platform::IniFile ini("C:\\Temp\\BinaryTablePaths.ini");
  for (const char* section : {"Win64", "Win32"}) {
    const std::vector<std::string> lines = ini.section_lines(section);
    EXPECT_GE(lines.size(), 10u) << section;
    std::set<std::string> destinations;
    std::string monitor_type;
    for (const std::string& line : lines) {
      const std::optional<BinaryTablePathsLine> entry = ParseBinaryTablePathsLine(line, std::string(section) == "Win64");
      ASSERT_TRUE(entry) << line;
      EXPECT_TRUE(destinations.insert(entry->dest_path()).second) << line;
      if (entry->dest_name == "DUNE9XMonitor.exe") monitor_type = entry->type;
    }
    // Registered only: the tool starts it once the driver package is in.
    EXPECT_EQ(monitor_type, "ServiceRegOnly") << section;
  }
}

TEST_F(PackageFiles, ModelInfNamesTheModelAndTheDevice) {
  platform::testing::install_file(root(), PACKAGE_DIR "/DUNE9X.inf", "C:\\Temp\\DUNE9X.inf");
  platform::Win32Error error = platform::kErrorSuccess;
  const std::optional<platform::InfDocument> inf = platform::open_inf_file("C:\\Temp\\DUNE9X.inf", error);
  ASSERT_TRUE(inf) << error;
  EXPECT_EQ(inf->string_value("HAL_MODEL"), "DUNE9X");
  EXPECT_TRUE(IsValidModelCode(*inf->string_value("HAL_MODEL")));
  EXPECT_EQ(inf->string_value("USBDeviceDesc"), "Kestrelon Duneskipper 9X");
  const std::vector<std::string> ids = inf->hardware_ids("NTamd64");
  EXPECT_NE(std::find(ids.begin(), ids.end(), "DUNE9X_DRIVER_PNP_ID"), ids.end());
  EXPECT_TRUE(inf->has_section("KesFolder.ISIS"));
}

// The device's installation writes the INF's TWAIN_DS_PATH; the button
// application's module loads the data source from there, so the package must
// place it there for either Windows, and so must the road without the package.
TEST_F(PackageFiles, TheDataSourceIsInstalledWhereTheDeviceNamesIt) {
  platform::testing::install_file(root(), PACKAGE_DIR "/DUNE9X.inf", "C:\\Temp\\DUNE9X.inf");
  platform::testing::install_file(root(), PACKAGE_DIR "/BinaryTablePaths.ini", "C:\\Temp\\BinaryTablePaths.ini");
  platform::Win32Error error = platform::kErrorSuccess;
  const std::optional<platform::InfDocument> inf = platform::open_inf_file("C:\\Temp\\DUNE9X.inf", error);
  ASSERT_TRUE(inf) << error;
  const std::optional<platform::InfContext> at = inf->find_first_line("DUNE9X.DeviceData", "TWAIN_DS_PATH");
  ASSERT_TRUE(at);
  std::string named = inf->line_text(*at);
  ASSERT_EQ(named.rfind("%10%\\", 0), 0u) << named;  // the Windows folder's directory id
  named = platform::known_folder_path(platform::KnownFolder::Windows) + named.substr(4);
  // The road without the package places it there too.
  EXPECT_EQ(named, buttonapp::kDataSourcePath);

  const platform::IniFile ini("C:\\Temp\\BinaryTablePaths.ini");
  for (const char* section : {"Win64", "Win32"}) {
    std::vector<std::string> placed;
    for (const std::string& line : ini.section_lines(section)) {
      const std::optional<BinaryTablePathsLine> entry = ParseBinaryTablePathsLine(line, std::string(section) == "Win64");
      if (entry && entry->type == "TWAINDS") placed.push_back(entry->dest_path());
    }
    ASSERT_EQ(placed.size(), 1u) << section;
    EXPECT_TRUE(platform::iequals(placed[0], named)) << section << ": " << placed[0] << " vs " << named;
  }
}

}  // namespace
}  // namespace installer

// A module's copies installed by the installer's pass over their rows.
#include "calibrator/tests/package_copies.h"

#include "install/sysutil/trace_log.h"
#include "install/tool/install_paths_ini.h"
#include "platform/files/path_mapping.h"
#include "platform/testing/install_file.h"
#include "settings_ui/tests/package_table.h"

// The installer's pass logs where the installer tool logs.
const char sysutil::kTraceLogFileName[] = "DifXActions.log";

namespace calibrator::testing {

namespace {

// Where the package's payload waits for the installer's pass.
constexpr const char* kPackageFolder = "C:\\ProgramData\\DUNE9XPackage\\";

}  // namespace

std::string InstallPackageCopies(const platform::MachineRoot& root, std::string_view installedName,
                                 const std::string& built) {
  const auto rows = settings_ui::testing::PackageRows(installedName);
  if (rows.empty()) return "no row installs " + std::string(installedName);
  // No source folder: the pass over the whole table does not run, only the rows given to it.
  installer::CInstallPathsINIInScope pass(true, true, "DUNE9X", {}, installer::kBinaryTablePathsIni, false, false);
  for (const installer::BinaryTablePathsLine& row : rows) {
    const std::string source = std::string(kPackageFolder) + row.source_name;
    platform::testing::install_file(root, built, source);
    if (platform::create_windows_directories(row.base_folder, root) != platform::kErrorSuccess) {
      return "cannot make " + row.base_folder;
    }
    installer::CreateDestinationFolder(row.base_folder, row.sub_folders);
    if (!pass.ProcessFile(row, source, true)) return "the installer's pass failed on " + row.source_name;
  }
  return {};
}

}  // namespace calibrator::testing

// The package's installer database, from the build's outputs.
#include "tools/sequence_runner/tests/package_database.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/installer/installer_database.h"
#include "platform/installer/installer_tables.h"

namespace sequence_runner::testing {

namespace {

using platform::CustomActionRow;

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

std::vector<std::string> listed_files() {
  std::vector<std::string> files;
  std::ifstream in(PACKAGE_DIR "/BinaryTablePaths.ini");
  bool section = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("[")) {
      section = line == "[Win64]";
    } else if (section && !line.empty() && line[0] != ';' && line.find('=') != std::string::npos) {
      files.push_back(line.substr(0, line.find('=')));
    }
  }
  return files;
}

namespace {

constexpr std::uint32_t kDeferred = platform::kCustomActionDll | platform::kCustomActionInScript |
                                    platform::kCustomActionNoImpersonate;
constexpr std::uint32_t kRollback = kDeferred | platform::kCustomActionRollback;
constexpr std::uint32_t kCommit = kDeferred | platform::kCustomActionCommit;

}  // namespace

void build_package_database(const std::filesystem::path& file, const std::filesystem::path& difx_library) {
  platform::create_installer_database(file);
  replace_binary_row(file, "MRVActions", MRV_ACTIONS_LIBRARY);
  replace_binary_row(file, "MRVDrvInstallX", INSTALLER_TOOL_PROGRAM);
  replace_binary_row(file, "DIFxAPIx", difx_library);
  replace_binary_row(file, "MRVUtilsX", MRVUTILS_LIBRARY);
  replace_binary_row(file, "BinaryTablePaths", PACKAGE_DIR "/BinaryTablePaths.ini");
  platform::add_binary_row(file, "HELP_ENU", text_bytes("help"));
  platform::add_binary_row(file, "HELP_DEU", text_bytes("Hilfe"));
  // Programs are the recording stand-in, so their registrations are seen.
  for (const std::string& listed : listed_files()) {
    if (listed.ends_with(".exe")) {
      replace_binary_row(file, listed, SYSTEM_SHIM_PROGRAM);
    } else {
      platform::add_binary_row(file, listed, text_bytes(listed + " 2.0.0.5"));
    }
  }
  platform::add_file_row(file, kModelInf, file_bytes(PACKAGE_DIR "/DUNE9X.inf"));

  platform::set_database_property(file, "ProductCode", "{7D3A51C2-9E40-4B8F-A6D1-2C5E8F0B9A13}");
  platform::set_database_property(file, "ShortName", kModel);
  platform::set_database_property(file, "DRVCFG", "0x7");
  platform::set_database_property(file, "MODELS", kModel);

  const CustomActionRow actions[] = {
      {"Initialize", platform::kCustomActionDll, "MRVActions", "Initialize", ""},
      {"PrepareInstallation", platform::kCustomActionDll, "MRVActions", "PrepareInstallation", ""},
      {"PrepareInstallation_1_Rollback", kRollback, "MRVActions", "PrepareInstallation_1_Rollback", ""},
      {"PrepareInstallation_2_Rollback", kRollback, "MRVActions", "PrepareInstallation_2_Rollback", ""},
      {"InstallDriver_Rollback", kRollback, "MRVActions", "InstallDriver_Rollback", "MODELS"},
      {"InstallDriver", kDeferred, "MRVActions", "InstallDriver", "MODELS"},
      {"UninstallDriver_1_Rollback", kRollback, "MRVActions", "UninstallDriver_1_Rollback", "MODELS"},
      {"UninstallDriver", kDeferred, "MRVActions", "UninstallDriver", "MODELS"},
      {"SignalHWChange", kDeferred, "MRVActions", "SignalHWChange", ""},
      {"CleanupFolders", kDeferred, "MRVActions", "CleanupFolders", "MODELS"},
      {"CleanupInstallation", kCommit, "MRVActions", "CleanupInstallation", ""},
      {"CheckReboot", platform::kCustomActionDll, "MRVActions", "CheckReboot", ""},
  };
  for (const CustomActionRow& action : actions) platform::add_custom_action(file, action);

  const char* install[] = {"Initialize",     "PrepareInstallation", "PrepareInstallation_1_Rollback",
                           "InstallFiles",   "InstallDriver_Rollback", "InstallDriver",
                           "SignalHWChange", "CleanupInstallation", "InstallFinalize",
                           "CheckReboot"};
  const char* uninstall[] = {"PrepareInstallation", "PrepareInstallation_2_Rollback", "UninstallDriver_1_Rollback",
                             "UninstallDriver",     "RemoveFiles",                    "CleanupFolders",
                             "CleanupInstallation", "InstallFinalize",                "CheckReboot"};
  int number = 0;
  for (const char* action : install) platform::add_sequence_action(file, "install", number += 10, action);
  number = 0;
  for (const char* action : uninstall) platform::add_sequence_action(file, "uninstall", number += 10, action);
}

void replace_binary_row(const std::filesystem::path& file, const std::string& name, const std::filesystem::path& built) {
  platform::add_binary_row(file, name, file_bytes(built));
}

}  // namespace sequence_runner::testing

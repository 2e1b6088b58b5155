// The installer database made from the built product.
#include "tools/package_maker/package_database.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "platform/installer/installer_database.h"
#include "platform/installer/installer_tables.h"
#include "platform/machine/machine_db.h"

namespace package_maker {

namespace {

namespace fs = std::filesystem;
using platform::CustomActionRow;

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), {}};
}

// The help archives PrepareInstallation unpacks, by language.
constexpr const char* kHelpRows[] = {"HELP_ENU", "HELP_DEU"};

// The tool and what it needs beside it, for 64- and 32-bit Windows, and the
// profile backup tool an upgrade runs.
constexpr const char* kToolRows[] = {"MRVActions", "MRVDrvInstallX", "DIFxAPIx", "MRVUtilsX",
                                     "MRVDrvInstall", "DIFxAPI", "MRVUtils", "ProfileVault"};

constexpr std::uint32_t kImmediate = platform::kCustomActionDll;
constexpr std::uint32_t kDeferred = platform::kCustomActionDll | platform::kCustomActionInScript |
                                    platform::kCustomActionNoImpersonate;
// Deferred in the installing user's name: the installation picture shows pages on the user's desktop.
constexpr std::uint32_t kDeferredImpersonated = platform::kCustomActionDll | platform::kCustomActionInScript;
constexpr std::uint32_t kRollback = kDeferred | platform::kCustomActionRollback;
constexpr std::uint32_t kCommit = kDeferred | platform::kCustomActionCommit;

const CustomActionRow kActions[] = {
    {"Initialize", kImmediate, "MRVActions", "Initialize", ""},
    {"ProfileVault", kImmediate, "MRVActions", "ProfileVault", ""},
    {"MSIStopRequest", kImmediate, "MRVActions", "MSIStopRequest", ""},
    {"PrepareInstallation", kImmediate, "MRVActions", "PrepareInstallation", ""},
    {"PrepareInstallation_1_Rollback", kRollback, "MRVActions", "PrepareInstallation_1_Rollback", ""},
    {"PrepareInstallation_2_Rollback", kRollback, "MRVActions", "PrepareInstallation_2_Rollback", ""},
    {"InstallDriver_Rollback", kRollback, "MRVActions", "InstallDriver_Rollback", "MODELS"},
    {"InstallDriver", kDeferred, "MRVActions", "InstallDriver", "MODELS"},
    {"LaunchInstallationPicture", kDeferredImpersonated, "MRVActions", "LaunchInstallationPicture", "ShortName"},
    {"RestoreProfiles", kDeferred, "MRVActions", "RestoreProfiles", "MODELS"},
    // What ProfileVault parked comes back should the installation fail.
    {"RestoreProfiles_Rollback", kRollback, "MRVActions", "RestoreProfiles_Rollback", "MODELS"},
    {"KeepRemovedData_Rollback", kRollback, "MRVActions", "KeepRemovedData_Rollback", "MODELS"},
    {"KeepRemovedData", kDeferred, "MRVActions", "KeepRemovedData", "MODELS"},
    {"DropRemovedData", kCommit, "MRVActions", "DropRemovedData", ""},
    {"UninstallDriver_1_Rollback", kRollback, "MRVActions", "UninstallDriver_1_Rollback", "MODELS"},
    {"UninstallDriver", kDeferred, "MRVActions", "UninstallDriver", "MODELS"},
    {"UninstallDriver_2_Rollback", kRollback, "MRVActions", "UninstallDriver_2_Rollback", "MODELS"},
    {"SignalHWChange", kDeferred, "MRVActions", "SignalHWChange", ""},
    {"CleanupFolders", kDeferred, "MRVActions", "CleanupFolders", "MODELS"},
    {"CleanupInstallation", kCommit, "MRVActions", "CleanupInstallation", ""},
    {"CheckReboot", kImmediate, "MRVActions", "CheckReboot", ""},
};

// ProfileVault parks the profiles of an older version before anything
// changes; RestoreProfiles brings them back once the driver is in, or its
// rollback (played last) when the installation fails. An installed product
// is replaced inside this installation: the runner keeps the files and
// registration it replaces, and the tool's install replaces the older
// driver, so a failure gives the earlier installation back whole. Whatever
// runs the scanner is asked to finish first, as before an uninstall: the
// installation replaces the programs it runs on.
constexpr const char* kInstallSequence[] = {
    "Initialize",  "MSIStopRequest", "ProfileVault",  "PrepareInstallation", "PrepareInstallation_1_Rollback", "RestoreProfiles_Rollback",
    "InstallFiles", "InstallDriver_Rollback", "InstallDriver", "LaunchInstallationPicture",
    "RestoreProfiles", "SignalHWChange", "CleanupInstallation", "InstallFinalize",
    "CheckReboot"};
// Whatever runs the scanner is asked to finish first. The second rollback
// puts the driver back when a step after its removal fails; the first, when
// the removal itself fails. What the removal takes of the users' data is
// copied aside first and put back by the rollback, so a failed or killed
// uninstall loses none of it; the copy goes once the uninstall commits.
constexpr const char* kUninstallSequence[] = {
    "MSIStopRequest",  "PrepareInstallation", "PrepareInstallation_2_Rollback", "KeepRemovedData_Rollback",
    "KeepRemovedData", "UninstallDriver_1_Rollback", "UninstallDriver", "UninstallDriver_2_Rollback", "RemoveFiles",
    "CleanupFolders",  "DropRemovedData",     "CleanupInstallation", "InstallFinalize", "CheckReboot"};

}  // namespace

std::vector<std::string> listed_files(const fs::path& ini, std::string_view section) {
  std::vector<std::string> files;
  std::ifstream in(ini);
  if (!in) throw std::runtime_error("cannot read " + ini.string());
  const std::string header = "[" + std::string(section) + "]";
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("[")) {
      inside = line == header;
    } else if (inside && !line.empty() && line[0] != ';' && line.find('=') != std::string::npos) {
      files.push_back(line.substr(0, line.find('=')));
    }
  }
  return files;
}

std::vector<std::string> installation_pages(const fs::path& package_dir) {
  std::vector<std::string> pages;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(package_dir / "pages", error)) {
    if (entry.is_regular_file(error)) pages.push_back(entry.path().filename().string());
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

std::vector<std::string> required_rows(const fs::path& package_dir) {
  std::vector<std::string> rows(std::begin(kToolRows), std::end(kToolRows));
  std::set<std::string> seen(rows.begin(), rows.end());
  for (const char* section : {"Win64", "Win32"}) {
    for (const std::string& file : listed_files(package_dir / "BinaryTablePaths.ini", section)) {
      if (seen.insert(file).second) rows.push_back(file);
    }
  }
  return rows;
}

PackageRows package_rows(const PackageSources& sources) {
  for (const std::string& row : required_rows(sources.package_dir)) {
    if (!sources.binaries.count(row)) throw std::runtime_error("no built file for the package's " + row);
  }
  PackageRows rows;
  for (const auto& [name, built] : sources.binaries) rows.binaries[name] = file_bytes(built);
  rows.binaries["BinaryTablePaths"] = file_bytes(sources.package_dir / "BinaryTablePaths.ini");
  for (const char* help : kHelpRows) {
    rows.binaries[help] = file_bytes(sources.package_dir / "help" / (std::string(help) + ".cab"));
  }
  rows.files[kModelInf] = file_bytes(sources.package_dir / "DUNE9X.inf");
  // The installation picture's pages lie in the model folder, which holds the INF's Drivers folder.
  const std::string model_folder = std::string(kModelInf).substr(0, std::string(kModelInf).find("Drivers\\"));
  for (const std::string& page : installation_pages(sources.package_dir)) {
    rows.files[model_folder + page] = file_bytes(sources.package_dir / "pages" / page);
  }
  return rows;
}

std::string row_list(const PackageRows& rows) {
  std::string list;
  for (const auto& entry : rows.binaries) list += (list.empty() ? "" : ";") + entry.first;
  return list;
}

PackageRows write_package_database(const fs::path& file, const PackageSources& sources) {
  const PackageRows rows = package_rows(sources);
  // Emptied, not removed: the name stays this writer's.
  if (!std::ofstream(file, std::ios::binary | std::ios::trunc)) throw std::runtime_error("cannot write " + file.string());
  platform::create_installer_database(file);
  for (const auto& [name, data] : rows.binaries) platform::add_binary_row(file, name, data);
  for (const auto& [path, data] : rows.files) platform::add_file_row(file, path, data);

  const std::string listed = row_list(rows);
  const std::pair<const char*, const char*> properties[] = {
      {"ProductCode", kProductCode}, {"ProductVersion", sources.version.c_str()}, {"ShortName", kModel},
      {"DRVCFG", "0x7"},             {"MODELS", kModel},                  {"UPGR_SHORT_NAME", kModel},
      {kBinaryRowsProperty, listed.c_str()},
  };
  for (const auto& [name, value] : properties) platform::set_database_property(file, name, value);
  for (const CustomActionRow& action : kActions) platform::add_custom_action(file, action);
  int number = 0;
  for (const char* action : kInstallSequence) platform::add_sequence_action(file, "install", number += 10, action);
  number = 0;
  for (const char* action : kUninstallSequence) platform::add_sequence_action(file, "uninstall", number += 10, action);
  // Kept in one file, so that it is read from read-only media and never
  // changed by the installer that reads it.
  platform::MachineDb(file.string()).exec("PRAGMA journal_mode=DELETE");
  return rows;
}

void check_package_database(const fs::path& file, const PackageRows& rows) {
  platform::MachineDb db(file.string(), platform::MachineDb::ReadOnly::kYes);
  auto check = [&](const char* table, const char* key, const std::map<std::string, std::vector<std::uint8_t>>& given) {
    std::set<std::string> seen;
    platform::DbStatement read = db.prepare(std::string("SELECT \"") + key + "\", \"Data\" FROM \"" + table + "\"");
    while (read.step()) {
      const std::string name = read.column_text(0);
      const auto found = given.find(name);
      if (found == given.end()) throw std::runtime_error(std::string(table) + " row " + name + " was not given");
      if (read.column_blob(1) != found->second) throw std::runtime_error(std::string(table) + " row " + name + " differs from its file");
      seen.insert(name);
    }
    for (const auto& entry : given) {
      if (!seen.count(entry.first)) throw std::runtime_error(std::string(table) + " row " + entry.first + " is missing");
    }
  };
  check("Binary", "Name", rows.binaries);
  check("File", "Path", rows.files);
  const auto properties = platform::read_database_properties(file);
  const auto listed = properties.find(kBinaryRowsProperty);
  if (listed == properties.end() || listed->second != row_list(rows))
    throw std::runtime_error(std::string("the property ") + kBinaryRowsProperty + " does not list the rows given");
}

}  // namespace package_maker

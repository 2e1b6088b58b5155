// The temporary install folder's life within one installation.
#include "install/tool/rollback_record.h"
#include "install/custom_actions/entry_points/installation_folder_actions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "install/custom_actions/entry_points/package_file_places.h"
#include "install/custom_actions/toolbox/binary_extraction.h"
#include "install/custom_actions/toolbox/delete_directory.h"
#include "install/custom_actions/toolbox/install_folders.h"
#include "install/custom_actions/toolbox/state_files.h"
#include "install/sysutil/os_version_tests.h"
#include "install/sysutil/service_control.h"
#include "install/sysutil/trace_log.h"
#include "platform/files/file_operations.h"
#include "platform/files/path_mapping.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_handle.h"

namespace custom_actions_entry {

namespace {

using sysutil::WriteTraceLog;

struct FixedRow {
  const char* key;
  const char* file;
};
constexpr FixedRow kHelpRows[] = {
    {"HELP_DEU", "HELP_DEU.cab"}, {"HELP_ENU", "HELP_ENU.cab"}, {"HELP_FRA", "HELP_FRA.cab"},
    {"HELP_ITA", "HELP_ITA.cab"}, {"HELP_POR", "HELP_POR.cab"}, {"HELP_RUS", "HELP_RUS.cab"},
    {"HELP_SPA", "HELP_SPA.cab"},
};
constexpr FixedRow kRows64[] = {
    {"MRVDrvInstallX", "MRVDrvInstallX.exe"}, {"DIFxAPIx", "DIFxAPIx.dll"}, {"MRVUtilsX", "MRVUtils.dll"}};
constexpr FixedRow kRows32[] = {
    {"MRVDrvInstall", "MRVDrvInstall.exe"}, {"DIFxAPI", "DIFxAPI.dll"}, {"MRVUtils", "MRVUtils.dll"}};
constexpr std::uint32_t kStiServiceWaitMs = 15000;

void Extract(platform::MsiHandle session, const std::string& folder, const FixedRow& row) {
  // A row that is missing is not reported: the database decides what ships.
  custom_actions::ExtractBinaryToFile(session, "Binary", "Name", row.key, folder + "\\" + row.file);
}

bool Uninstalling(platform::MsiHandle session) {
  std::string remove;
  return custom_actions::GetProperty(session, "REMOVE", 16, remove) == platform::kErrorSuccess && remove == "ALL";
}

// An uninstall's rollback installs the driver again from the tool's folder:
// each file the package installed is kept there from where it is (no room
// needed), or else written out of the database. The name of the first that
// could be neither for lack of room; nullopt when all are kept.
std::optional<std::string> KeepInstalledFiles(platform::MsiHandle session, const std::string& folder,
                                              const std::string& ini) {
  std::optional<std::string> unkept;
  for (const PackageFilePlace& place : PackageFilePlaces(ini)) {
    if (!custom_actions::IsPlainBinaryKey(place.key)) continue;
    const std::uint32_t result =
        custom_actions::KeepInstalledBinary(session, place.key, folder + "\\" + place.key, place.installed);
    WriteTraceLog("PrepareInstallation: %s kept for a rollback: %08X", place.key.c_str(), result);
    if (result == platform::kErrorDiskFull && !unkept) unkept = place.installed;
  }
  return unkept;
}

// An error message for the installer's report.
void ReportError(platform::MsiHandle session, const std::string& text) {
  WriteTraceLog("%s", text.c_str());
  platform::ScopedMsiHandle record(platform::MsiCreateRecord(1));
  if (record.get() == platform::kMsiNullHandle) return;
  platform::MsiRecordSetString(record.get(), 0, text.c_str());
  platform::MsiProcessMessage(session, platform::kInstallMessageError, record.get());
}

// What stays of the folder (a second name of a package file another
// program holds open) goes at the next start, the folder after it.
void LeaveToNextStart(const std::string& folder) {
  const platform::MappedPath host = platform::map_windows_path(folder);
  std::error_code error;
  if (!host || !std::filesystem::is_directory(std::filesystem::symlink_status(host.host(), error))) return;
  for (std::filesystem::directory_iterator it(host.host(), error), end; !error && it != end; it.increment(error)) {
    const std::string path = folder + "\\" + it->path().filename().string();
    if (platform::move_file(path, "", platform::kMoveFileDelayUntilReboot) == platform::kErrorSuccess) {
      WriteTraceLog("CleanupInstallation: %s goes at the next start", path.c_str());
    }
  }
  platform::move_file(folder, "", platform::kMoveFileDelayUntilReboot);
}

}  // namespace

std::uint32_t PrepareInstallationAction(platform::MsiHandle session) {
  WriteTraceLog("PrepareInstallation START");
  const std::optional<std::string> folder = custom_actions::GetTempInstallFolder();
  if (folder) {
    WriteTraceLog("PrepareInstallation GetTempInstallFolder: %s", folder->c_str());
    if (custom_actions::PrepareTempInstallFolder(*folder)) {
      // What an earlier installation (one that was killed) recorded for its
      // rollback is not this one's to give back.
      installer::RollbackRecord::clear_all(*folder);
      for (const FixedRow& row : kHelpRows) Extract(session, *folder, row);
      for (const FixedRow& row : sysutil::Is64BitWindows() ? kRows64 : kRows32) Extract(session, *folder, row);
      const std::string ini = *folder + "\\BinaryTablePaths.ini";
      Extract(session, *folder, {"BinaryTablePaths", "BinaryTablePaths.ini"});
      const platform::MappedPath iniHost = platform::map_windows_path(ini);
      std::error_code error;
      if (iniHost && std::filesystem::is_regular_file(iniHost.host(), error)) {
        if (!Uninstalling(session)) {
          custom_actions::ExtractBinaryTablePathsFiles(session, *folder, ini);
        } else if (const std::optional<std::string> unkept = KeepInstalledFiles(session, *folder, ini)) {
          // Nothing is changed yet: an uninstall whose rollback could not
          // install the driver again is not begun.
          ReportError(session, "the disk is full: no room to keep " + *unkept +
                                   " for a rollback of the uninstall; nothing was changed");
          custom_actions::DeleteDirectory(*folder, false);
          WriteTraceLog("PrepareInstallation END: %08X", platform::kErrorDiskFull);
          return platform::kErrorDiskFull;
        }
      }
      custom_actions::SaveWIAOnlyProperty(*folder, session);
      custom_actions::SaveKeepProfiles(*folder, session);
    } else {
      WriteTraceLog("PrepareInstallation: the folder %s is open to others and is not used", folder->c_str());
    }
  }
  WriteTraceLog("PrepareInstallation END");
  return 0;
}

void PutKeptFilesBack() {
  const std::optional<std::string> folder = custom_actions::GetTempInstallFolder();
  if (!folder) return;
  for (const PackageFilePlace& place : PackageFilePlaces(*folder + "\\BinaryTablePaths.ini")) {
    if (!custom_actions::IsPlainBinaryKey(place.key)) continue;
    const platform::MappedPath kept = platform::map_windows_path(*folder + "\\" + place.key);
    const platform::MappedPath installed = platform::map_windows_path(place.installed);
    struct stat info;
    if (!kept || !installed || ::lstat(installed.host().c_str(), &info) == 0 || errno != ENOENT ||
        ::lstat(kept.host().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    platform::create_windows_directories(place.installed.substr(0, place.installed.rfind('\\')));
    const bool linked = ::link(kept.host().c_str(), installed.host().c_str()) == 0;
    WriteTraceLog("PutKeptFilesBack: %s %s", place.installed.c_str(), linked ? "put back" : "not put back");
  }
}

std::uint32_t CleanupInstallationAction() {
  WriteTraceLog("CleanupInstallation START");
  if (const std::optional<std::string> folder = custom_actions::GetTempInstallFolder()) {
    custom_actions::DeleteDirectory(*folder, false);
    LeaveToNextStart(*folder);
  }
  sysutil::ServiceWaits waits;
  waits.start_timeout_ms = kStiServiceWaitMs;
  sysutil::StartService("stisvc", waits);
  WriteTraceLog("CleanupInstallation END: %08X", 0u);
  return 0;
}

std::uint32_t PrepareInstallationRollback(const char* name) {
  WriteTraceLog("%s START <<", name);
  CleanupInstallationAction();
  WriteTraceLog(">> %s END", name);
  return 0;
}

}  // namespace custom_actions_entry

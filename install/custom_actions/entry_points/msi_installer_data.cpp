// Properties, Binary rows and the Cancel button through the installer's
// functions.
#include "install/custom_actions/entry_points/msi_installer_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "install/custom_actions/driver/driver_actions.h"
#include "install/profile_backup/profile_places.h"
#include "install/sysutil/trace_log.h"
#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/installer_session.h"
#include "platform/process/unique_fd.h"

namespace custom_actions_entry {

namespace {

constexpr std::uint32_t kStreamChunk = 65536;
constexpr std::uint32_t kShortPropertyChars = 256;
constexpr std::uint32_t kListPropertyChars = 1024;
constexpr std::uint32_t kRestoreDataChars = 1022;

std::uint32_t CapacityOf(std::string_view name) {
  if (name == "CustomActionData") return kRestoreDataChars;
  if (name == "UPGR_SHORT_NAME") return kListPropertyChars;
  return kShortPropertyChars;
}

}  // namespace

std::string ModelInfPath(std::string_view model) {
  const std::string folder = profiles::ModelFolder(model);
  if (folder.empty()) return std::string(model);
  return folder + "\\Drivers\\" + std::string(model) + ".inf";
}

platform::Win32Error MsiInstallerData::GetProperty(std::string_view name, std::string& value) {
  return driver_actions::ReadProperty(session_, std::string(name).c_str(), CapacityOf(name), value);
}

platform::Win32Error MsiInstallerData::ExtractBinary(std::string_view key, std::string_view windowsPath) {
  platform::ScopedMsiHandle database(platform::MsiGetActiveDatabase(session_));
  if (database.get() == platform::kMsiNullHandle) return platform::kErrorSuccess;
  platform::ScopedMsiHandle view;
  std::uint32_t result = platform::MsiDatabaseOpenView(database.get(), "SELECT Data FROM Binary WHERE Name = ?", view.put());
  if (result != 0) return result;
  platform::ScopedMsiHandle parameters(platform::MsiCreateRecord(1));
  platform::MsiRecordSetString(parameters.get(), 1, std::string(key).c_str());
  if ((result = platform::MsiViewExecute(view.get(), parameters.get())) != 0) return result;
  platform::ScopedMsiHandle row;
  if ((result = platform::MsiViewFetch(view.get(), row.put())) != 0) return result;
  const platform::MappedPath file = platform::map_windows_path(windowsPath);
  if (!file) return file.error();
  // A fresh file of our own: a link or file planted under the name is not written through.
  ::unlink(file.host().c_str());
  platform::UniqueFd out(::open(file.host().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return platform::kErrorInvalidHandle;
  std::vector<char> chunk(kStreamChunk);
  for (;;) {
    std::uint32_t size = kStreamChunk;
    if ((result = platform::MsiRecordReadStream(row.get(), 1, chunk.data(), &size)) != 0) return result;
    if (size == 0) return platform::kErrorSuccess;
    if (::write(out.get(), chunk.data(), size) != static_cast<ssize_t>(size)) return platform::kErrorAccessDenied;
  }
}

void MsiInstallerData::DisableCancelButton() {
  sysutil::WriteTraceLog("DisableCancelButton START");
  platform::ScopedMsiHandle record(platform::MsiCreateRecord(2));
  if (record.get() == platform::kMsiNullHandle) {
    sysutil::WriteTraceLog("DisableCancelButton END ERROR_INSTALL_FAILURE 0");
    return;
  }
  if (platform::MsiRecordSetInteger(record.get(), 1, 2) != 0 || platform::MsiRecordSetInteger(record.get(), 2, 0) != 0) {
    sysutil::WriteTraceLog("DisableCancelButton END ERROR_INSTALL_FAILURE 1");
    return;
  }
  const int answer = platform::MsiProcessMessage(session_, platform::kInstallMessageCommonData, record.get());
  sysutil::WriteTraceLog("DisableCancelButton END: %08X", static_cast<std::uint32_t>(answer));
}

std::optional<std::string> MsiInstallerData::TempInstallFolder() {
  const std::string common = platform::known_folder_path(platform::KnownFolder::CommonAppData);
  if (common.empty()) return std::nullopt;
  return common + "\\MRVDrvInstall";
}

}  // namespace custom_actions_entry

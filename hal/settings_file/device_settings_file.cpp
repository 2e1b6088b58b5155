// DeviceSettings.set through the machine's INI files.
#include "hal/settings_file/device_settings_file.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/files/ini_file.h"
#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"

namespace hal {

namespace {

// ReadInt passes this as the fallback text, so a missing key and a stored "NONE" look the same to
// it.
constexpr const char* kAbsent = "NONE";
// Users of the machine's group share the folder (the settings pages of every
// session write it); nobody else may.
constexpr mode_t kSettingsFolderMode = 0770;

// A path that can't be mapped, or an error from the file system, counts as no directory; the
// error_code overload keeps is_directory from throwing.
bool IsDirectory(const std::string& windows_path, const platform::MachineRoot& root) {
  platform::MappedPath mapped = platform::map_windows_path(windows_path, root);
  std::error_code ec;
  return mapped && std::filesystem::is_directory(mapped.host(), ec);
}

std::string SettingsPath(CDeviceSettingsFile::Access access, const platform::MachineRoot& root) {
  const std::string documents = platform::known_folder_path(platform::KnownFolder::CommonDocuments);
  const std::string folder = documents + "\\Kestrelon\\Settings";
  if (access == CDeviceSettingsFile::Access::kReadOnly) {
    // The reader tests just the documents folder, not the folders below it, so it settles on the
    // usual path even before a writer has created them.
    return IsDirectory(documents, root) ? folder + "\\DeviceSettings.set" : kDeviceSettingsFallbackPath;
  }
  // A failed creation alone does not force the fallback: a documents folder that is there anyway
  // will do.
  if (platform::create_known_folder(platform::KnownFolder::CommonDocuments, root) != platform::kErrorSuccess &&
      !IsDirectory(documents, root)) {
    return kDeviceSettingsFallbackPath;
  }
  // Failures here show later as a write that fails.
  if (platform::create_windows_directories(folder, root) == platform::kErrorSuccess) {
    if (platform::MappedPath mapped = platform::map_windows_path(folder, root)) {
      ::chmod(mapped.host().c_str(), kSettingsFolderMode);
    }
  }
  return folder + "\\DeviceSettings.set";
}

}  // namespace

std::string UserSettingsChangedEventName(std::string_view friendly_name) {
  return "Global\\" + std::string(friendly_name) + "MRVUserSettingsChanged";
}

CDeviceSettingsFile::CDeviceSettingsFile(std::string section, Access access)
    : CDeviceSettingsFile(std::move(section), access, platform::MachineRoot::current()) {}

CDeviceSettingsFile::CDeviceSettingsFile(std::string section, Access access, platform::MachineRoot root)
    : m_strSection(std::move(section)), m_Access(access), m_Root(std::move(root)) {
  // The path stays fixed for the object's life; a folder that appears or vanishes later does not
  // move it.
  m_strPath = SettingsPath(m_Access, m_Root);
}

int CDeviceSettingsFile::ReadInt(std::string_view key, int default_value) {
  platform::IniFile file(m_strPath, m_Root);
  // The text is fetched first because get_int alone could not tell a missing key from a stored
  // number equal to the default.
  if (file.get_string(m_strSection, key, kAbsent) == kAbsent) {
    // The write's result is dropped: the caller gets the default even when it could not be stored.
    if (m_Access == Access::kReadWrite) WriteInt(key, default_value);
    return default_value;
  }
  return static_cast<int>(file.get_int(m_strSection, key, default_value));
}

bool CDeviceSettingsFile::WriteInt(std::string_view key, int value) {
  // The whole number: a value cut to fit a buffer would read back as another.
  platform::IniFile file(m_strPath, m_Root);
  return file.write_string(m_strSection, key, std::to_string(value)) == platform::kErrorSuccess;
}

}  // namespace hal

// HWProps.ini through the machine's INI files.
#include "settings_ui/driver_page/hwprops.h"

#include "platform/files/ini_file.h"

namespace settings_ui {

// The name is appended without a separator, so the folder must end with one. An empty folder keeps
// the path empty; otherwise the bare file name would be left as a path.
HWPropsFile::HWPropsFile(std::string modelFolder)
    : m_strPath(modelFolder.empty() ? std::string() : modelFolder + kHWPropsFileName) {}

int HWPropsFile::GetHWPropsInt(std::string_view key, int defaultValue, std::string_view section) const {
  if (m_strPath.empty()) return defaultValue;
  // The INI file is opened by path for each call, and this class keeps no values of its own.
  return static_cast<int>(platform::IniFile(m_strPath).get_int(section, key, defaultValue));
}

std::string HWPropsFile::GetHWPropsString(std::string_view key, std::string_view defaultValue,
                                          std::string_view section) const {
  if (m_strPath.empty()) return std::string(defaultValue);
  return platform::IniFile(m_strPath).get_string(section, key, defaultValue);
}

bool HWPropsFile::SetHWPropsString(std::string_view key, std::string_view value, std::string_view section) {
  // False here means the model has no folder; below it means the write failed.
  if (m_strPath.empty()) return false;
  return platform::IniFile(m_strPath).write_string(section, key, value) == platform::kErrorSuccess;
}

bool HWPropsFile::SetTwainInt(std::string_view key, int value) {
  // Stored as decimal text, which GetHWPropsInt reads back from the same section.
  return SetHWPropsString(key, std::to_string(value), kTwainSection);
}

}  // namespace settings_ui

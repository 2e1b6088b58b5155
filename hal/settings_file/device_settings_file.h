// CDeviceSettingsFile: the one machine-wide setting the settings pages hand
// to the HAL ("PaperIn"), kept in DeviceSettings.set under a section named
// by the scanner's FriendlyName, and the named event that says it changed.
// The HAL and the settings plug-in both carry this accessor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine/machine_root.h"

namespace hal {

inline constexpr const char* kPaperInKey = "PaperIn";
inline constexpr int kPaperInDefault = 1;
// Where the file lies when the common documents folder can't be had.
inline constexpr const char* kDeviceSettingsFallbackPath = "C:\\Users\\Public\\DeviceSettings.set";

// "Global\" + FriendlyName + "MRVUserSettingsChanged".
std::string UserSettingsChangedEventName(std::string_view friendly_name);

class CDeviceSettingsFile {
 public:
  // The settings pages write; the HAL service only reads: it runs with more
  // rights than the users who may write the folder, so it never creates or
  // rewrites anything there (a missing key simply reads as its default).
  enum class Access { kReadWrite, kReadOnly };

  // Works out the file's path once: the writer creates the folders on the way.
  explicit CDeviceSettingsFile(std::string section, Access access = Access::kReadWrite);
  CDeviceSettingsFile(std::string section, Access access, platform::MachineRoot root);

  // The key's number; a missing key (or the text "NONE") is the default, which
  // a writer stores at once. Text that does not begin with digits reads as 0.
  int ReadInt(std::string_view key, int default_value);
  // Stores the value as decimal text; false when it could not be written.
  bool WriteInt(std::string_view key, int value);

  const std::string& Path() const { return m_strPath; }

 private:
  std::string m_strSection;
  Access m_Access;
  platform::MachineRoot m_Root;
  std::string m_strPath;
};

}  // namespace hal

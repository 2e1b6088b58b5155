// HWProps.ini: the per-model options of the TWAIN data source and the WIA
// driver, section TWAIN, in the model folder.
#pragma once

#include <string>
#include <string_view>

namespace settings_ui {

inline constexpr const char* kHWPropsFileName = "HWProps.ini";
inline constexpr const char* kTwainSection = "TWAIN";
inline constexpr const char* kDriversProfileKey = "DriversProfile";
inline constexpr const char* kProfileDefault = "_";
inline constexpr const char* kProfileLastUsed = "@Last@used@";

// The check-box options in the order an apply writes them.
struct TwainOption {
  const char* key;
  const char* checkBox;  // object name in the form
};
inline constexpr TwainOption kTwainOptions[] = {
    {"EMULATE_WIA_1_0", "m_chkDriversWIA1"},
    {"DEFAULT_WIA_UI", "m_chkDriversDefaultWIAUI"},
    {"TWAIN_AutoXfer", "m_chkDriversTWAINAutoXfer"},
    {"TWAIN_AutoClose", "m_chkDriversTWAINAutoClose"},
    {"TWAIN_ForceUILess", "m_chkDriversTWAINForceUILess"},
    {"TWAIN_ProfileOverrides", "m_chkDriversTWAINProfileOverrides"},
    {"TWAIN_EndUserCompression", "m_chkDriversTWAINEndUserCompression"},
    {"TWAIN_RememberCompression", "m_chkDriversTWAINRememberCompression"},
    {"TWAIN_FailOpenNotPresent", "m_chkDriversTWAINFailOpenNotPresent"},
    {"TWAIN_Topmost", "m_chkDriversTWAINTopmost"},
    {"DriversSettingsLock", "m_chkDriversLock"},
    {"TWAIN_Seq_Unsupport", "m_chkDriversTWAINUnsupportedErr"},
};

// HWProps.ini of one model folder ("C:\...\Kestrelon\<model>\"). An empty
// folder means the model has none: reads give defaults, writes fail.
class HWPropsFile {
 public:
  explicit HWPropsFile(std::string modelFolder);

  int GetHWPropsInt(std::string_view key, int defaultValue, std::string_view section = kTwainSection) const;
  std::string GetHWPropsString(std::string_view key, std::string_view defaultValue,
                               std::string_view section = kTwainSection) const;
  bool SetHWPropsString(std::string_view key, std::string_view value, std::string_view section = kTwainSection);
  bool SetTwainInt(std::string_view key, int value);

  const std::string& Path() const { return m_strPath; }

 private:
  std::string m_strPath;
};

}  // namespace settings_ui

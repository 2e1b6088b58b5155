// CScannerSettings_TR_OEM: the settings of this model. It turns the current
// settings into the OEM library's scan window with its tone tables and
// matrix, writes the scanner's NVM values into the supported document, and
// keeps the process's copies of the ability and NVM records.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/xml/xml_store_log_block.h"
#include "lld/settings/scanner_settings_base.h"
#include "lld/settings/window_description.h"
#include "oemdriver/exports/oem_api.h"

namespace lld {

class CScannerSettings_TR_OEM : public CMRVScannerSettingsBase {
  DUNE9X_STORE_LOGGING_BLOCK("CScannerSettings_TR_OEM LLD settings")

  explicit CScannerSettings_TR_OEM(ResourceModule resources = AdapterResources());
  ~CScannerSettings_TR_OEM() override;

  bool IsReady() override { return true; }
  bool ConvertXmlToSettings(const std::string& current) override;
  void StorePowerSavingTime(std::uint16_t minutes) override;
  void StorePowerOffTime(std::uint16_t minutes) override;
  bool ApplyNvData(xmlDoc* supported) override;

  // Takes the records and versions and rebuilds the settings (Reset).
  bool Init(const OEM_ScannerAbilityEx& ability, const OEM_NVMData& nvm, const std::string& twainDsVersion,
            const std::string& driverVersion);
  void SetNVRAMBlock(const OEM_NVMData& nvm);
  OEM_NVMData GetNVRAMBlock() const;
  OEM_ScannerAbilityEx GetAbilityBlock() const;
  // The active source's window.
  const WindowDescription& GetWindowDescription() const { return m_Windows[m_byActiveSource]; }
  void SetWindowDescription(const WindowDescription& window) { m_Windows[m_byActiveSource] = window; }
  bool IsNotContinuous() const { return (WindowField(m_Windows[0], kWindowFlagsOffset) & kContinuous) == 0; }
  bool IsInitialized() const;
  bool GetCanUpdateFirmware() const { return m_bCanUpdateFirmware; }
  void SetCanUpdateFirmware(bool can) { m_bCanUpdateFirmware = can; }
  const std::string& GetDefaultFirmwareVersion() const { return m_strDefaultFirmwareVersion; }
  std::uint16_t GetStoredPowerOffTime() const;
  bool SecondSourceConverted() const { return m_bSecondSourceConverted; }
  bool TwoSourceKinds() const { return m_bTwoSourceKinds; }
  // Extends an ADF window by the lines above and below the page that its
  // overscan flags ask for.
  void AddExtraLines(WindowDescription& window, const OEM_ScannerAbilityEx& ability);

  // One document source's conversion.
  struct SourceResult {
    WindowDescription window{};
    SourceTables tables;
  };
  bool ConvertXmlToSettingsForSource(xmlDoc* current, xmlNode* source, bool flatbed, SourceResult& out);

 private:
  std::array<WindowDescription, 2> m_Windows{};
  bool m_bAutoFeedOff = false;
  std::string m_strDefaultFirmwareVersion;
  bool m_bCanUpdateFirmware = false;
};

}  // namespace lld

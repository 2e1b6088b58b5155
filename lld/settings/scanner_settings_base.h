// CMRVScannerSettingsBase: one open device's supported document and current
// settings, the validation of a client's settings and the tone tables and
// matrix converted from them. The model's settings class supplies the
// conversion into the scan window, the hardware values and the time-outs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/logging/log_client.h"
#include "common/xml/xml_document.h"
#include "lld/resources/xml_resources.h"
#include "lld/settings/tone_tables.h"
#include "lld/util/lld_errors.h"
#include "platform/text/bstr.h"

namespace lld {

// A client settings document larger than this (UTF-8 bytes) is refused: the
// whole supported document is a small fraction of it.
inline constexpr std::size_t kMaxSettingsDocumentBytes = 4u * 1024 * 1024;

// The tables converted for one document source.
struct SourceTables {
  // Red, green and blue, each kGammaTableBytes long.
  std::array<GammaTable, 3> front{};
  std::array<GammaTable, 3> back{};
  ColorMatrix matrix{};
  std::string sourceId;
  // Both sides asked, the back in another mode than the front: one window
  // cannot scan them so, and the scan is refused rather than made simplex.
  bool backModeDiffers = false;
};

class CMRVScannerSettingsBase {
  DUNE9X_LOGGING_BLOCK("MRV ScannerSettingsBase")

  explicit CMRVScannerSettingsBase(ResourceModule resources = AdapterResources());
  virtual ~CMRVScannerSettingsBase();
  CMRVScannerSettingsBase(const CMRVScannerSettingsBase&) = delete;
  CMRVScannerSettingsBase& operator=(const CMRVScannerSettingsBase&) = delete;

  virtual bool IsReady() = 0;
  // Converts the current-settings text; stores its results only on success.
  virtual bool ConvertXmlToSettings(const std::string& current) = 0;
  virtual void StorePowerSavingTime(std::uint16_t minutes) = 0;
  virtual void StorePowerOffTime(std::uint16_t minutes) = 0;
  // Writes the scanner's own values into a supported document.
  virtual bool ApplyNvData(xmlDoc* supported) = 0;
  virtual bool UsesWordGamma() { return false; }

  // Reloads the stored description and rebuilds everything; on failure
  // nothing changes.
  bool Reset();
  // A copy of the supported document's text; null when not ready.
  platform::BSTR GetSupported();
  // The current-settings text, owned by this object; null before the first
  // successful update.
  platform::BSTR GetCurrent() const { return m_strCurrent.get(); }
  const std::string& GetCurrentText() const { return m_strCurrentText; }
  // Validates a client's settings and takes them over: 0 or
  // LLD_ERR_VALUE_ADJUSTED when they were committed; any other code leaves
  // everything as it was.
  LLDError SetCurrent(platform::BSTR xml);
  LLDError SetCurrentText(std::string_view xml);
  // Derives and converts the current settings of the supported document.
  bool UpdateCurrent();

  // The active source's tables; size 256, or 512 with word tables.
  void GetGammaTable(std::uint8_t** red, std::uint8_t** green, std::uint8_t** blue, std::uint16_t* size, bool front);
  void GetMartix(std::uint16_t matrix[kMatrixEntries]) const;
  std::string GetSourceID() const;
  bool BackModeDiffers() const { return m_Tables[m_byActiveSource].backModeDiffers; }
  void SetActiveSource(std::uint8_t source) { m_byActiveSource = source > 0 ? 1 : 0; }

  bool ParseGamma(std::string_view text, GammaTable& table);
  bool ParseMatrix(std::string_view text, ColorMatrix& matrix);

  // Identity and limits, set by the device object.
  std::string m_strProductName;
  std::string m_strVendorName;
  std::string m_strModelCode;
  std::uint32_t m_dwProductId = 0;
  std::uint32_t m_dwVendorId = 0;
  std::uint32_t m_dwTopExtraLength = 0;
  std::uint32_t m_dwBottomExtraLength = 0;
  std::uint32_t m_dwMaxDocumentLength = 14000;
  std::uint32_t m_dwOverscanMargin = 500;

 protected:
  // The supported document a conversion reads limits from: the one being
  // committed while SetCurrent converts, else the device's own.
  xmlDoc* SupportedForConversion() const { return m_pConverting ? m_pConverting : m_Supported.get(); }
  xmlDoc* Supported() const { return m_Supported.get(); }

  std::array<SourceTables, 2> m_Tables{};
  std::string m_strDriverVersion = "X, X, X, X";
  std::string m_strTwainDsVersion = "X, X, X, X";
  bool m_bSecondSourceConverted = false;
  bool m_bTwoSourceKinds = false;
  std::uint8_t m_byActiveSource = 0;

 private:
  // Derives the current text of a supported document, converts it and, on
  // success, makes both the object's own.
  bool Commit(common::XmlDocPtr supported);
  bool PrepareSupported(xmlDoc* doc, const std::string& text);

  ResourceModule m_Resources;
  common::XmlDocPtr m_Supported;
  xmlDoc* m_pConverting = nullptr;
  std::string m_strCurrentText;
  platform::Bstr m_strCurrent;
};

// Removes every element that carries a ModuleID attribute.
void RemoveModuleNodes(xmlDoc* doc);

}  // namespace lld

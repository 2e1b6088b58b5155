// The model's constants.
#include "lld/device/scanner_lld.h"

namespace lld {

// Sets the constants after the base class is built, so the base constructor runs without them. The
// product and vendor ids are stored both here and in the settings. PrepareScan takes m_byModel as
// 20 background lines and the extra lengths 200 and 180 for its scan-length tuning; ReadChunk
// reads at most 0x80000 (524288) bytes per call in either kind of mode.
CScannerLLD::CScannerLLD(const std::string& strDevicePath, ResourceModule resources)
    : CMRVTavriumOEMLLD(strDevicePath, resources) {
  m_strSemaphorePrefix = "Global\\DUNE9XLLD_";
  m_strOemLibraryName = "DUNE9X.DLL";
  m_dwProductId = 0x04DD;
  m_dwVendorId = 0xE7A2;
  CScannerSettings_TR_OEM& settings = Settings();
  settings.m_dwProductId = m_dwProductId;
  settings.m_dwVendorId = m_dwVendorId;
  settings.m_strProductName = "Kestrelon Duneskipper 9X";
  settings.m_strVendorName = "Kestrelon Incorporated";
  settings.m_strModelCode = "DUNE9X";
  settings.m_dwTopExtraLength = 200;
  settings.m_dwBottomExtraLength = 180;
  settings.m_dwMaxDocumentLength = 32000;
  settings.m_dwOverscanMargin = 0;
  m_byModel = 20;
  m_dwReadChunk[0] = 0x80000;
  m_dwReadChunk[1] = 0x80000;
  m_bReloadOnRearrival = true;
  m_bTrailingTrim = true;
  m_bRearrivalNotice = true;
  m_bMaintenanceFlags[0] = m_bMaintenanceFlags[1] = true;
  m_byBackgroundTolerance = 5;
  m_strCalibrationPrompt =
      "To maintain the scanner's quality it needs to be calibrated periodically.\n\n"
      "Please insert the calibration page in the scanner as shown in the image.";
}

}  // namespace lld

// CMRVTavriumOEMLLD: the device object that drives one scanner through the
// process's OEM library wrapper: opening and closing, the cross-process lock,
// status, cancel, the HAL's notices, the configuration read with the power
// time-outs, and the information and settings controls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lld/device/base_lld.h"
#include "lld/device/block_metadata.h"
#include "lld/device/calibration_run.h"
#include "common/logging/func_trace.h"
#include "common/xml/xml_store_log_block.h"
#include "lld/device/power_limits.h"
#include "lld/device/scan_job_state.h"
#include "lld/settings/window_description.h"
#include "lld/settings/oem_settings.h"

namespace lld {

// The device object's states (m_ulStatus).
enum : std::uint32_t {
  kStatusClosed = 0,
  kStatusOpen = 1,
  kStatusLocked = 2,
  kStatusLampWarming = 3,
  kStatusScanning = 4,
  kStatusCalibrating = 5,
};

// Whether the ability record's capability word (offset 133) has both power-off bits.
bool HasPowerOffTimer(const OEM_ScannerAbilityEx& ability);

// The configuration read's correction of the stored time-outs; a field is
// set only when that value must be sent to the scanner.
struct PowerTimeoutCorrection {
  int sleep = -1;
  int off = -1;
};
PowerTimeoutCorrection CorrectPowerTimeouts(std::uint16_t storedSleep, std::uint16_t storedOff,
                                            const PowerTimeoutLimits& limits, std::uint32_t limitFlags,
                                            bool offTimerSupported, bool powerOffDisabled);

class CMRVTavriumOEMLLD : public CMRVBaseLLD {
  DUNE9X_STORE_LOGGING_BLOCK("MRV Tavrium OEM LLD")

  explicit CMRVTavriumOEMLLD(const std::string& strDevicePath, ResourceModule resources = AdapterResources());
  ~CMRVTavriumOEMLLD() override;

  LLDError DoControlCode(std::uint32_t dwControlCode, platform::BSTR strIn, platform::BSTR* pstrOut,
                         const void* pvBufIn, std::size_t stSizeIn, void* pvBufOut,
                         std::size_t* pstOutBuffSize) override;
  LLDError OpenScanner() override;
  LLDError CloseScanner() override;
  std::string GetLastErrorString(LLDError error) override;
  virtual void OnFirmwareRevision(const std::string& /*revision*/) {}
  virtual bool CanUpdateFirmware() { return false; }
  virtual bool IsPowerOffTimerSupported(const OEM_ScannerAbilityEx& ability) { return HasPowerOffTimer(ability); }

  LLDError LockScanner(const void* pvBufIn, std::size_t stSizeIn);
  LLDError UnlockScanner();
  LLDError GetStatus(void* pvBufOut, std::size_t* pstOutBuffSize);
  LLDError ResetHardware();
  LLDError CancelOperation();
  LLDError SessionStateChanged(const void* pvBufIn, std::size_t stSizeIn);

  LLDError GetScannerCfg(bool bExclusive);
  LLDError GetScannerInfoString(platform::BSTR* pstrOut);
  LLDError GetScannerSupportedString(platform::BSTR* pstrOut);
  LLDError GetScannerCurrentString(platform::BSTR* pstrOut);
  LLDError SetScannerCurrentString(platform::BSTR strIn);
  LLDError ResetCurrentSettings(platform::BSTR* pstrOut);

  // Maintenance: calibration, counters, named controls, sensor and buttons.
  LLDError StartCalibration(platform::BSTR* pstrOut);
  LLDError GetCalibrationStatus(const void* pvBufIn, std::size_t stSizeIn, void* pvBufOut,
                                std::size_t* pstOutBuffSize, platform::BSTR* pstrOut);
  LLDError ResetScannerCounter(const void* pvBufIn, std::size_t stSizeIn, platform::BSTR strCounter);
  LLDError ExecControl(const void* pvBufIn, std::size_t stSizeIn, platform::BSTR strControl);
  LLDError PollSensor(void* pvBufOut, std::size_t* pstOutBuffSize, platform::BSTR strSensor);
  LLDError PollButtons(platform::BSTR* pstrOut);

  // The block metadata of one chunk handed out by Read; on success
  // *pstrMetaData is a new BSTR owned by the caller.
  bool GenerateMetaData(const WindowDescription& window, std::uint32_t dwLines, bool bEndOfImage,
                        platform::BSTR* pstrMetaData, const std::string& strSourceID);

  // The scan path: chunks of the current job with their block metadata and
  // boundary codes; the job is prepared at its first chunk.
  LLDError Read(std::uint8_t* pbyBufferOut, std::size_t* pstActualSizeOut, platform::BSTR* pstrMetaOut,
                std::uint32_t* pdwBoundary) override;
  virtual LLDError PrepareScan();
  virtual LLDError ReadBackground(std::uint8_t* pbyBuffer, std::size_t* pstBytes);
  virtual void PreSetWindowHook(WindowDescription& /*window*/) {}
  virtual void PreSetWindowHook2(WindowDescription& /*window*/) {}
  // The current side's lines up to its last line with content, after a chunk
  // of it; the side's previous result while the chunk is all background.
  virtual std::uint32_t FindLastContentLine(const WindowDescription& window, const std::uint8_t* pbyData,
                                            std::size_t stBytes, std::uint32_t dwFirstLine);
  virtual std::uint8_t MeasureBackgroundLevel(const WindowDescription& window, const std::uint8_t* pbyData,
                                              bool bTwoSides);

  std::uint32_t GetStatusValue() const { return m_ulStatus; }
  CScannerSettings_TR_OEM& Settings() { return *m_pSettings; }
  const std::string& GetFirmwareText() const { return m_strFirmwareVersion; }

 protected:
  // One call's turn at the process's OEM library, which works on one
  // scanner at a time: it has the library select this device, and while the
  // device scans or calibrates keeps it this device's between calls.
  class LibraryTurn {
   public:
    explicit LibraryTurn(CMRVTavriumOEMLLD& device);
    ~LibraryTurn();
    LibraryTurn(const LibraryTurn&) = delete;
    LibraryTurn& operator=(const LibraryTurn&) = delete;
    LLDError Result() const { return m_result; }

   private:
    CMRVTavriumOEMLLD& m_device;
    LLDError m_result;
  };

  LLDError LoadLibraryForDevice(bool bKeepCount);
  LLDError DispatchControlCode(std::uint32_t dwControlCode, platform::BSTR strIn, platform::BSTR* pstrOut,
                               const void* pvBufIn, std::size_t stSizeIn, void* pvBufOut, std::size_t* pstOutBuffSize);
  LLDError ReadInTurn(std::uint8_t* pbyBufferOut, std::size_t* pstActualSizeOut, platform::BSTR* pstrMetaOut,
                      std::uint32_t* pdwBoundary);
  // The information text from an NVM record.
  std::string BuildInfoText(const OEM_NVMData& nvm);
  // Sends the time-outs that changed between two NVM copies; on failure the
  // cache and the settings text go back to the old ones.
  LLDError SendChangedTimeouts(const OEM_NVMData& oldNvm, const OEM_NVMData& newNvm, const std::string& oldText);
  // The metadata of one chunk (GenerateMetaData).
  virtual bool BuildBlockMetadata(const WindowDescription& window, std::uint32_t dwLines, bool bEndOfImage,
                                  platform::BSTR* pstrMetaData, const std::string& strSourceID) {
    return GenerateMetaData(window, dwLines, bEndOfImage, pstrMetaData, strSourceID);
  }
  // One chunk of Read after the state checks; a failure's error is returned
  // with `failed` set.
  LLDError ReadChunk(std::uint8_t* pbyBufferOut, std::size_t& stBytes, platform::BSTR* pstrMetaOut, bool& bFailed,
                     bool& bCancelled);
  // Ends the job after a failed read.
  void EndJobAfterFailure(LLDError error, bool bCancelled);

  // Ends a running calibration before the scanner's lock goes: false when
  // it did not end in time. With bHandOverLock a run that goes on takes the
  // lock along and gives it back when it ends.
  bool EndCalibration(bool bHandOverLock);
  void ReloadIfNeeded();

  std::unique_ptr<CScannerSettings_TR_OEM> m_pSettings;
  bool m_bRearGamma = false;
  bool m_bReloadOnRearrival = false;
  bool m_bRearrivalNotice = false;
  bool m_bDebounceEnabled = false;
  std::uint32_t m_dwDebounceInterval = 0;
  ScanJobState m_job;
  // The current settings as the last block's metadata read them.
  BlockMetadataCache m_MetadataSettings;
  std::uint32_t m_dwPageCounter = 0;
  std::uint32_t m_dwReadState = 6;
  std::uint8_t m_byBackgroundTolerance = 0;
  bool m_bTrailingTrim = false;
  bool m_bMaintenanceFlags[2] = {false, false};
  std::string m_strCalibrationPrompt;
  std::unique_ptr<CalibrationRun> m_pCalibration;
  std::chrono::milliseconds m_TargetPoll{200};
  // The calibration code reported while not calibrating; a calibration that
  // ended well is remembered for the rest of the session.
  bool m_bCalibratedThisSession = false;
  // How long a call waits for another scanner's job to free the library.
  std::chrono::milliseconds m_TurnWait{60000};
};

}  // namespace lld

// CTavriumOEM: the process-wide owner of the OEM scanner driver library. It
// loads the library at the first device open and frees it at the last close,
// binds its exports, selects and initialises the scanner, and turns the
// library's failures into LLD errors with texts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/logging/log_client.h"
#include "lld/oem/tavrium_exports.h"
#include "lld/util/lld_errors.h"
#include "oemdriver/exports/oem_api.h"

namespace lld {

// The library module with its bound exports. Every call into the library
// holds a reference to this (a pin), so unloading never pulls the library
// from under a thread that is inside it: the module is freed when the last
// pin goes.
struct LoadedOemLibrary {
  platform::Library module;
  TavriumExports exports;
};
using OemLibraryPin = std::shared_ptr<const LoadedOemLibrary>;

class CTavriumOEM {
  DUNE9X_LOGGING_BLOCK("Tavrium OEM LLD")

  CTavriumOEM();
  virtual ~CTavriumOEM();
  CTavriumOEM(const CTavriumOEM&) = delete;
  CTavriumOEM& operator=(const CTavriumOEM&) = delete;

  // Loads the library if needed, selects the device and initialises driver
  // and scanner. With keepCount the load reference count is left as it was.
  bool LoadLLD(const std::string& strUniqueScannerName, const std::string& strLibraryFileName,
               std::uint32_t dwVendorId, std::uint32_t dwProductId, bool bRearGamma, bool bKeepCount);
  bool Initialize();
  bool UnloadLLD(bool bForce);
  bool ReloadLLD(const std::string& strUniqueScannerName, const std::string& strLibraryFileName,
                 std::uint32_t dwVendorId, std::uint32_t dwProductId, bool bRearGamma);
  bool Terminate();

  bool ReleaseUnit();
  // Called with the engine lock held (`held`); releases it on every path.
  bool MediaCheck(std::unique_lock<std::recursive_mutex> held, std::uint8_t& byStatus);
  bool PollPaperPresent(bool& bPresent);
  bool LampControl(bool bOn);
  bool SetWindow(const OEM_WindowDescription& window);
  bool SendGammaTables(const std::uint8_t* first, const std::uint8_t* second, const std::uint8_t* third,
                       std::uint16_t wEntries, bool bFront);
  bool GetBackgroundRaster(std::uint8_t* pBuffer, std::uint32_t* pdwBytes);
  // The page reader: one chunk of whole lines of the current side, straight
  // into the caller's buffer; the engine is started at a side's first chunk
  // and stopped at its end.
  bool ReadImageData(std::uint8_t* pBuffer, std::uint32_t dwCapacity, std::uint32_t& dwBytes,
                     std::uint32_t& dwLinesSoFar, bool& bEndOfSide, bool& bCancelled);
  // Reads and drops the rest of a side beyond the lines to deliver.
  bool SkipImageData(std::uint32_t dwCapacity, std::uint32_t dwLinesSoFar);
  bool TuneScanLength(std::uint16_t wDirection, std::uint16_t wLine, std::uint8_t byPortion);
  bool IsPageInProgress() const { return m_bPageInProgress.load(); }
  // The side the last read ended was cut: the scan read its whole length and
  // the sheet went on (the library's word; false when it cannot tell).
  bool SideFilledFrame() const { return m_bSideFilledFrame.load(); }
  bool IsCalibrated(bool& bCalibrated);
  bool DoCalibration();
  bool InitButtons();
  bool PollButtons(int& nButton, bool& bLongPress, int& nFunction);
  int ReadPushButton(OEM_PushButtonStatus& record);
  bool SendPowerSavingTime(std::uint16_t wMinutes);
  bool SendPowerOffTime(std::uint16_t wMinutes);
  bool UpdateLastError();
  // The scanner's ability and NVM records, read under the engine lock; false
  // with the last LLD error set (0x8000 without a library).
  bool ReadAbility(OEM_ScannerAbilityEx& ability);
  bool ReadNVM(OEM_NVMData& nvm);
  // A device gives back the engine initialisation it counted; without a
  // library only the last error says so.
  void GiveBackEngineInit();
  void ClearJobEnded() { m_bJobEnded.store(false); }
  // Maintenance: the calibration's pass count (0x800A without the export),
  // and the whole NVM record written (tag 6, or WriteNVMData).
  bool ResetCalibration(std::uint16_t& wPassCount);
  bool WriteNVMRecord(const OEM_NVMData& nvm);

  // Operations LoadLLD uses.
  std::string ReadSerialNumber(const std::string& strDevicePath);
  std::string ReadNetworkAddress(const std::string& strDevicePath);
  bool SelectDeviceBySerial(const std::string& strSerial, bool bStrip);
  bool LoadTavriumDLL(const std::string& strFullPath);

  // State the device objects read and set.
  LLDError GetLastLLDError() const { return m_lLastLLDError.load(); }
  std::int32_t GetLastOEMError() const { return m_lLastOEMError.load(); }
  std::int32_t GetLoadReferenceCount() const { return m_lLoadCount.load(); }
  std::int32_t GetEngineInitCount() const { return m_lEngineInitCount.load(); }
  bool IsLoaded() const { return Pin() != nullptr; }
  void SetReloadNeeded(bool bReload) { m_bReloadNeeded.store(bReload); }
  bool IsReloadNeeded() const { return m_bReloadNeeded.load(); }
  void SetDebounce(bool bEnabled, std::uint32_t dwIntervalMs);
  // The end of a job restarts the paper-present debounce.
  void MarkJobEnded(std::uint32_t dwIntervalMs);
  const std::string& GetUnitPart() const { return m_strUnitPart; }
  std::recursive_mutex& EngineLock() { return m_EngineLock; }

  // The bound library for one call into it; null when none is loaded.
  OemLibraryPin Pin() const;

  // Device turns. The library works on the one device it selected, so the
  // device objects of several scanners take turns at it: a turn waits while
  // another device's calls are inside or its job (a scan or calibration)
  // runs, then has the library select this device. LLD_OK, LLD_ERR_IN_USE
  // when the other device kept it past `wait`, or the selection's error.
  LLDError BeginTurn(const std::string& strDevicePath, std::chrono::milliseconds wait);
  // Ends a turn that BeginTurn granted; with bJobGoesOn the device keeps the
  // library between its calls until a later turn ends without it.
  void EndTurn(const std::string& strDevicePath, bool bJobGoesOn);

  // The millisecond tick the debounce reads (GetTickCount unless a test sets one).
  void SetTickSource(std::function<std::uint32_t()> source) { m_TickSource = std::move(source); }

 private:
  bool SelectAndInitialize(const LoadedOemLibrary& library, const std::string& selection,
                           const std::string& registrySerial, const std::string& unitPart);
  // After a failed library call: the library's reason as the last LLD error,
  // never 0, since the call did fail.
  void FailWithLibraryError();
  void FailWith(LLDError error) { m_lLastLLDError.store(error); }
  void FreeLibrary();
  // One engine initialisation given back (not below 0).
  void DropEngineInit();

  // Has the loaded library select the device of a path (the first stage of
  // the initialisation's serial variants that it knows).
  bool SelectForTurn(const std::string& strDevicePath);
  // The selection string LoadLLD starts with for a device path; nullopt when
  // its serial is not usable.
  std::optional<std::string> PrimarySelection(const std::string& strDevicePath, const std::string& registrySerial,
                                             const std::string& unitPart);

  std::recursive_mutex m_EngineLock;
  // The turns: the device the library has selected (empty: unknown or none),
  // its calls inside, whether a selection is under way, and the device whose
  // job holds the library between calls.
  std::mutex m_TurnMutex;
  std::condition_variable m_TurnChanged;
  std::string m_strTurnDevice;
  int m_nTurnCalls = 0;
  bool m_bSelecting = false;
  std::string m_strJobDevice;
  mutable std::mutex m_LibraryMutex;  // guards m_Library alone
  OemLibraryPin m_Library;

  std::string m_strDevicePath;
  std::string m_strLibraryFileName;
  std::string m_strSystemFolder;
  std::string m_strUnitPart;
  std::uint32_t m_dwVendorId = 0;
  std::uint32_t m_dwProductId = 0;
  std::atomic<bool> m_bRearGamma{false};
  std::atomic<std::int32_t> m_lLoadCount{0};
  std::atomic<std::int32_t> m_lEngineInitCount{0};
  std::atomic<bool> m_bReloadNeeded{false};
  std::atomic<std::int32_t> m_lLastOEMError{0};
  std::atomic<LLDError> m_lLastLLDError{LLD_OK};
  std::atomic<bool> m_bPageInProgress{false};
  std::atomic<bool> m_bSideFilledFrame{false};
  std::atomic<bool> m_bButtonsInitialized{false};
  std::atomic<bool> m_bJobEnded{false};
  std::atomic<bool> m_bDebounceEnabled{false};
  std::atomic<std::uint32_t> m_dwDebounceStart{0};
  std::atomic<std::uint32_t> m_dwDebounceInterval{1500};
  OEM_WindowDescription m_Window{};  // under the engine lock
  std::uint32_t m_dwLinesDelivered = 0;     // under the engine lock
  std::vector<std::uint8_t> m_SkipScratch;  // under the engine lock; reused by every skip
  std::function<std::uint32_t()> m_TickSource;
};

// The one owner of the OEM library in this process.
extern CTavriumOEM g_TavriumOEMScanner;

}  // namespace lld

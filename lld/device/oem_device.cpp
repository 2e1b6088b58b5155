// The OEM device object's lifecycle: open, close, lock, unlock, status,
// cancel, the HAL's notices and the dispatch of device control codes.
#include "lld/device/oem_device.h"

#include <cstring>

#include "lld/oem/oem_error_map.h"
#include "lld/oem/tavrium_oem.h"
#include "lld/util/device_on_event.h"

namespace lld {

namespace {

// Runs the life of one scanner device as a state machine around m_ulStatus, which opening,
// locking, cancelling, unlocking and closing check before they act. Control codes enter through
// DoControlCode, which in most cases takes a turn at the shared g_TavriumOEMScanner and then hands
// over to DispatchControlCode. A caller opens first, then locks for a job, and unlocks or closes
// afterwards. The semaphore guards the scanner between handles, while the library turn guards the
// one library that the process's devices share.
std::uint32_t ReadDword(const void* buffer, std::size_t index) {
  std::uint32_t value = 0;
  // Copying the bytes works at any alignment. The index counts 4-byte units, so index 1 reads
  // bytes 4 to 7; the caller must have checked the buffer's size.
  std::memcpy(&value, static_cast<const std::uint8_t*>(buffer) + index * 4, 4);
  return value;
}

}  // namespace

CMRVTavriumOEMLLD::CMRVTavriumOEMLLD(const std::string& strDevicePath, ResourceModule resources)
    : CMRVBaseLLD(strDevicePath, resources), m_pSettings(std::make_unique<CScannerSettings_TR_OEM>(resources)) {}

// Inside a destructor the call reaches this class's CloseScanner, even when a derived class
// overrides it, because the derived part is already gone.
CMRVTavriumOEMLLD::~CMRVTavriumOEMLLD() {
  // A device dropped while open gives back its lock and library reference.
  if (m_ulStatus != kStatusClosed) CloseScanner();
  // This also covers a device that is already closed, for which CloseScanner is skipped.
  EndCalibration(true);
}

// The constructor cannot return an error, so a turn that was not granted within m_TurnWait shows
// only in Result(), which the caller has to check.
CMRVTavriumOEMLLD::LibraryTurn::LibraryTurn(CMRVTavriumOEMLLD& device)
    : m_device(device), m_result(g_TavriumOEMScanner.BeginTurn(device.m_strDevicePath, device.m_TurnWait)) {}

CMRVTavriumOEMLLD::LibraryTurn::~LibraryTurn() {
  // A turn that was never granted must not be ended.
  if (m_result != LLD_OK) return;
  // The state is read when the turn ends, not when it began. A call that starts a scan therefore
  // keeps the library for this device, and a cancel that sets kStatusLocked lets it go.
  const bool jobGoesOn = m_device.m_ulStatus == kStatusScanning || m_device.m_ulStatus == kStatusCalibrating;
  g_TavriumOEMScanner.EndTurn(m_device.m_strDevicePath, jobGoesOn);
}

// Any load failure is reported as LLD_ERR_CONNECT. OpenScanner passes false for bKeepCount; the
// reload in DispatchControlCode passes true, since the device is already open there.
LLDError CMRVTavriumOEMLLD::LoadLibraryForDevice(bool bKeepCount) {
  return g_TavriumOEMScanner.LoadLLD(m_strDevicePath, m_strOemLibraryName, m_dwVendorId, m_dwProductId, m_bRearGamma,
                                     bKeepCount)
             ? LLD_OK
             : LLD_ERR_CONNECT;
}

LLDError CMRVTavriumOEMLLD::DoControlCode(std::uint32_t dwControlCode, platform::BSTR strIn, platform::BSTR* pstrOut,
                                          const void* pvBufIn, std::size_t stSizeIn, void* pvBufOut,
                                          std::size_t* pstOutBuffSize) {
  // A status read, and a cancel with no scan to end, never wait for the
  // library while another scanner's job holds it.
  if (dwControlCode == LLD_CC_GET_STATUS ||
      (dwControlCode == LLD_CC_CANCEL_OPERATION && m_ulStatus != kStatusScanning)) {
    return DispatchControlCode(dwControlCode, strIn, pstrOut, pvBufIn, stSizeIn, pvBufOut, pstOutBuffSize);
  }
  // The turn is a named local so that it lasts until the dispatch has returned and m_ulStatus has
  // its new value.
  const LibraryTurn turn(*this);
  if (turn.Result() != LLD_OK) return turn.Result();
  return DispatchControlCode(dwControlCode, strIn, pstrOut, pvBufIn, stSizeIn, pvBufOut, pstOutBuffSize);
}

LLDError CMRVTavriumOEMLLD::DispatchControlCode(std::uint32_t dwControlCode, platform::BSTR strIn,
                                                platform::BSTR* pstrOut, const void* pvBufIn, std::size_t stSizeIn,
                                                void* pvBufOut, std::size_t* pstOutBuffSize) {
  // The trace is given the address of result, so result is declared first and outlives it.
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "DoControlCode");
  if (trace) trace->SetReturnInt(&result, "dwControlCode = %d", static_cast<int>(dwControlCode));
  // The library was dropped under open devices (notice 0x8024): take it back
  // while the scanner is still attached.
  if (m_bReloadOnRearrival && dwControlCode != LLD_CC_SESSION_STATE_CHANGED && !g_TavriumOEMScanner.IsLoaded() &&
      g_TavriumOEMScanner.GetLoadReferenceCount() > 0 && IsDeviceOnEventSet(m_strDevicePath)) {
    // The outcome is not checked: the handler below runs either way, and its result is what the
    // caller gets. The session notice is left out of the condition so that a notice to drop the
    // library does not load it first.
    LoadLibraryForDevice(true);
  }
  switch (dwControlCode) {
    case LLD_CC_LOCK_SCANNER:
      result = LockScanner(pvBufIn, stSizeIn);
      break;
    case LLD_CC_UNLOCK_SCANNER:
      result = UnlockScanner();
      break;
    case LLD_CC_GET_STATUS:
      result = GetStatus(pvBufOut, pstOutBuffSize);
      break;
    case LLD_CC_GET_INFO:
      result = GetScannerInfoString(pstrOut);
      break;
    case LLD_CC_GET_SUPPORTED:
      result = GetScannerSupportedString(pstrOut);
      break;
    case LLD_CC_GET_CURRENT:
      result = GetScannerCurrentString(pstrOut);
      break;
    case LLD_CC_SET_CURRENT:
      result = SetScannerCurrentString(strIn);
      break;
    case LLD_CC_RESET_SETTINGS:
      result = ResetCurrentSettings(pstrOut);
      break;
    case LLD_CC_RESET_HARDWARE:
      result = ResetHardware();
      break;
    case LLD_CC_CANCEL_OPERATION:
      result = CancelOperation();
      break;
    case LLD_CC_SESSION_STATE_CHANGED:
      result = SessionStateChanged(pvBufIn, stSizeIn);
      break;
    case LLD_CC_START_CALIBRATION:
      result = StartCalibration(pstrOut);
      break;
    case LLD_CC_GET_CALIBRATION_STATUS:
      result = GetCalibrationStatus(pvBufIn, stSizeIn, pvBufOut, pstOutBuffSize, pstrOut);
      // Replaces any size the handler left: 4 bytes on success, 0 on failure.
      if (pstOutBuffSize != nullptr) *pstOutBuffSize = result == LLD_OK ? 4 : 0;
      break;
    case LLD_CC_RESET_SCANNER_COUNTER:
      result = ResetScannerCounter(pvBufIn, stSizeIn, strIn);
      break;
    case LLD_CC_EXEC_CONTROL:
      result = ExecControl(pvBufIn, stSizeIn, strIn);
      break;
    case LLD_CC_POLL_SENSOR:
      result = PollSensor(pvBufOut, pstOutBuffSize, strIn);
      if (pstOutBuffSize != nullptr) *pstOutBuffSize = result == LLD_OK ? 4 : 0;
      break;
    case LLD_CC_POLL_BUTTONS:
      result = PollButtons(pstrOut);
      break;
    case LLD_CC_FIRMWARE_2:
      result = LLD_ERR_NOT_IMPLEMENTED;
      break;
    default:
      // The qualified name calls the base version directly; a plain call would come back to this
      // class's override and recurse.
      result = CMRVBaseLLD::DoControlCode(dwControlCode, strIn, pstrOut, pvBufIn, stSizeIn, pvBufOut, pstOutBuffSize);
      break;
  }
  return result;
}

LLDError CMRVTavriumOEMLLD::OpenScanner() {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "OpenScanner");
  if (trace) trace->SetReturnInt(&result, nullptr);
  // Checked before the turn is taken, so a call in the wrong state fails at once instead of
  // waiting for the library.
  if (m_ulStatus != kStatusClosed) {
    KES_LOG_ERROR("OpenScanner failed because scanner is already open");
    result = LLD_ERR_WRONG_SEQUENCE;
    return result;
  }
  const LibraryTurn turn(*this);
  if (turn.Result() != LLD_OK) return turn.Result();
  result = CreateScannerSemaphore(m_strSemaphorePrefix);
  if (result != LLD_OK) return result;
  // Records whether this open reserved the semaphore. It is passed to GetScannerCfg and decides
  // whether there is a count to release at the end.
  bool exclusive = true;
  // With the process's records there, a held scanner opens from them at
  // once: waiting for its holder would only delay the same open.
  result = ReserveSemaphore(m_pSettings->IsInitialized() ? 0 : m_dwSemaphoreTimeout);
  if (result == LLD_ERR_IN_USE && m_pSettings->IsInitialized()) {
    // Another handle holds the scanner: open from the process's records.
    exclusive = false;
    result = LLD_OK;
    // If the failed reserve left no semaphore, a new one is made. Its result replaces the LLD_OK
    // above, so a failure here still ends the open.
    if (!HasScannerSemaphore()) result = CreateScannerSemaphore(m_strSemaphorePrefix);
  }
  if (result != LLD_OK) {
    CloseScannerSemaphore();
    return result;
  }
  g_TavriumOEMScanner.SetDebounce(m_bDebounceEnabled, m_dwDebounceInterval);
  bool initialized = false;
  result = LoadLibraryForDevice(false);
  if (result == LLD_OK) {
    // There are three outcomes. Success leaves an init to give back; failure with an error drops
    // the library and ends the open; failure while the last error is LLD_OK lets the open go on
    // with no init to give back.
    if (g_TavriumOEMScanner.Initialize()) {
      initialized = true;
    } else if (g_TavriumOEMScanner.GetLastLLDError() != LLD_OK) {
      result = g_TavriumOEMScanner.GetLastLLDError();
      KES_LOG_ERROR("OpenScanner failed because g_TavriumOEMScanner.Initialize() failed with error %d", result);
      g_TavriumOEMScanner.UnloadLLD(false);
    }
    if (result == LLD_OK) {
      result = GetScannerCfg(exclusive);
      if (result != LLD_OK) KES_LOG_ERROR("OpenScanner failed because GetScannerCfg() failed with error %d", result);
      // The init is given back whether or not the configuration was read. The library load is
      // dropped only on failure and otherwise stays until CloseScanner.
      if (initialized) g_TavriumOEMScanner.GiveBackEngineInit();
      if (result != LLD_OK) g_TavriumOEMScanner.UnloadLLD(false);
    }
  }
  // An open scanner is not held: only a lock holds the count.
  if (exclusive && HasScannerSemaphore()) ReleaseScannerSemaphore();
  if (result != LLD_OK) {
    CloseScannerSemaphore();
    return result;
  }
  m_ulStatus = kStatusOpen;
  return result;
}

LLDError CMRVTavriumOEMLLD::CloseScanner() {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "CloseScanner");
  if (trace) trace->SetReturnInt(&result, nullptr);
  if (m_ulStatus == kStatusClosed) {
    KES_LOG_ERROR("CloseScanner failed because scanner is not open");
    result = LLD_ERR_WRONG_SEQUENCE;
    return result;
  }
  // A close goes on without its turn when another scanner kept the library:
  // what it gives back is counts and this device's own lock.
  const LibraryTurn turn(*this);
  // A calibration still inside the library keeps the lock until it ends.
  EndCalibration(true);
  // On a device that is open but not locked this only logs and returns LLD_ERR_WRONG_SEQUENCE,
  // which is ignored here. It comes before the library is given back because cancelling a scan
  // calls ReleaseUnit.
  UnlockScanner();
  g_TavriumOEMScanner.GiveBackEngineInit();
  g_TavriumOEMScanner.UnloadLLD(false);
  CloseScannerSemaphore();
  // Set before the turn's destructor runs, which then sees no job going on and frees the library
  // for other scanners.
  m_ulStatus = kStatusClosed;
  return result;
}

LLDError CMRVTavriumOEMLLD::LockScanner(const void* pvBufIn, std::size_t stSizeIn) {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "LockScanner");
  if (trace) trace->SetReturnInt(&result, nullptr);
  // Only kStatusOpen passes, so a second lock through the same device is refused rather than
  // counted.
  if (m_ulStatus != kStatusOpen) {
    KES_LOG_ERROR("LockScanner failed because m_ulStatus=%d", static_cast<int>(m_ulStatus));
    result = LLD_ERR_WRONG_SEQUENCE;
    return result;
  }
  // The first 4 bytes are required and hold the wait for the semaphore; a second 4-byte flag word
  // is optional.
  if (pvBufIn == nullptr || stSizeIn < 4) {
    result = LLD_ERR_INVALID_PARAMETER;
    return result;
  }
  if (!IsDeviceOnEventSet(m_strDevicePath)) {
    result = LLD_ERR_CONNECT;
    return result;
  }
  if (!HasScannerSemaphore()) {
    result = CreateScannerSemaphore(m_strSemaphorePrefix);
    if (result != LLD_OK) return result;
  }
  result = ReserveSemaphore(ReadDword(pvBufIn, 0));
  if (result != LLD_OK) return result;
  // Bit 0 of the flag word skips the configuration read. With 8 bytes, flags 0 or 2 read it and 1
  // or 3 do not; with only 4 bytes it is not read.
  if (stSizeIn >= 8 && (ReadDword(pvBufIn, 1) & 1) == 0) {
    result = GetScannerCfg(true);
    if (result != LLD_OK) {
      // The state is still kStatusOpen here, so giving back the semaphore undoes the lock
      // completely.
      ReleaseScannerSemaphore();
      return result;
    }
  }
  m_dwPageCounter = 0;
  m_dwReadState = 6;
  m_ulStatus = kStatusLocked;
  return result;
}

LLDError CMRVTavriumOEMLLD::UnlockScanner() {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "UnlockScanner");
  if (trace) trace->SetReturnInt(&result, nullptr);
  // Relies on the numeric order of the states: warming, scanning and calibrating lie above
  // kStatusLocked and count as locked too.
  if (m_ulStatus < kStatusLocked) {
    KES_LOG_ERROR("UnlockScanner failed because is not locked");
    result = LLD_ERR_WRONG_SEQUENCE;
    return result;
  }
  // The scanner is never calibrated unlocked: the calibration ends first.
  if (!EndCalibration(false)) {
    KES_LOG_ERROR("UnlockScanner failed because the calibration did not end");
    result = LLD_ERR_WRONG_SEQUENCE;
    return result;
  }
  // Must come before the state changes, because CancelOperation acts only in kStatusScanning. Its
  // result is not used; the semaphore is released either way.
  CancelOperation();
  ReleaseScannerSemaphore();
  m_ulStatus = kStatusOpen;
  g_TavriumOEMScanner.ClearJobEnded();
  return result;
}

LLDError CMRVTavriumOEMLLD::GetStatus(void* pvBufOut, std::size_t* pstOutBuffSize) {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "GetStatus");
  if (trace) trace->SetReturnInt(&result, nullptr);
  if (pvBufOut == nullptr || pstOutBuffSize == nullptr || *pstOutBuffSize < 4) {
    result = LLD_ERR_INVALID_PARAMETER;
    return result;
  }
  // Works on a copy, so m_ulStatus keeps its value: a scanner reported as closed here is still
  // locked for the other methods. Only kStatusLocked is corrected; scanning and calibrating are
  // reported as they are.
  std::uint32_t status = m_ulStatus;
  // A lock on a scanner that went away is no lock.
  if (status == kStatusLocked && (!IsDeviceOnEventSet(m_strDevicePath) || !g_TavriumOEMScanner.IsLoaded())) {
    status = kStatusClosed;
  }
  std::memcpy(pvBufOut, &status, 4);
  *pstOutBuffSize = 4;
  return result;
}

LLDError CMRVTavriumOEMLLD::ResetHardware() {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "ResetHardware");
  if (trace) trace->SetReturnInt(&result, nullptr);
  if (m_ulStatus != kStatusLocked) {
    KES_LOG_ERROR("ResetHardware failed because m_ulStatus is %d", static_cast<int>(m_ulStatus));
    result = LLD_ERR_WRONG_SEQUENCE;
  }
  return result;
}

LLDError CMRVTavriumOEMLLD::CancelOperation() {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "CancelOperation");
  if (trace) trace->SetReturnInt(&result, nullptr);
  // Having nothing to cancel is no error, which lets UnlockScanner call this in any locked state.
  if (m_ulStatus != kStatusScanning) {
    KES_LOG_INFO("Cancel operation no work to do, m_ulStatus is %d", static_cast<int>(m_ulStatus));
    return result;
  }
  if (!g_TavriumOEMScanner.ReleaseUnit()) {
    result = g_TavriumOEMScanner.GetLastLLDError();
    // ReleaseUnit can fail while the last error is still LLD_OK; the generic error keeps that from
    // looking like success. The state stays kStatusScanning, so a cancel can be tried again.
    if (result == LLD_OK) result = LLD_ERR_GENERIC;
    KES_LOG_ERROR("CancelOperation failed because m_TavriumScanner.ReleaseUnit(1) failed with %d", result);
    return result;
  }
  // Goes back to locked, not open: the semaphore is still held and another scan can follow.
  m_ulStatus = kStatusLocked;
  m_dwReadState = 6;
  return result;
}

LLDError CMRVTavriumOEMLLD::SessionStateChanged(const void* pvBufIn, std::size_t stSizeIn) {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "SessionStateChanged");
  if (trace) trace->SetReturnInt(&result, "pIn = 0x%p, stSizeIn = %d", pvBufIn, static_cast<int>(stSizeIn));
  if (pvBufIn == nullptr || stSizeIn < 4) {
    result = LLD_ERR_INVALID_PARAMETER;
    return result;
  }
  const std::uint32_t notice = ReadDword(pvBufIn, 0);
  // Each notice counts only if its member flag is set; otherwise, and for other notices, the call
  // returns LLD_OK without doing anything.
  if (notice == LLD_SESSION_RESUMED && m_bRearrivalNotice) {
    // Only marks the need for a reload; nothing is loaded during the notice itself.
    g_TavriumOEMScanner.SetReloadNeeded(true);
  } else if (notice == LLD_SESSION_DEVICE_CLOSING && m_bReloadOnRearrival) {
    // Pins keep the library mapped for calls still inside it.
    g_TavriumOEMScanner.UnloadLLD(true);
  }
  return result;
}

// The text depends only on the code passed in; no stored last error is read.
std::string CMRVTavriumOEMLLD::GetLastErrorString(LLDError error) {
  KES_TRACE_METHOD(trace, "GetLastErrorString");
  if (trace) trace->SetReturnInt(nullptr, "ErrorCode = 0x%X", static_cast<unsigned>(error));
  return GetOEMErrorText(error);
}

}  // namespace lld

// The device object's calibration controls: start, status polls and the end
// of a run at unlock, close and destruction.
#include <cstring>

#include "lld/device/maintenance_xml.h"
#include "lld/device/device_text.h"
#include "lld/device/oem_device.h"
#include "lld/oem/tavrium_oem.h"
#include "lld/settings/oem_settings_cache.h"

namespace lld {

namespace {

// ScannerCapability5: the scanner needs calibrating.
constexpr std::uint32_t kNeedsCalibration = 0x40000000;
// Waits for a thread's end last this many wait units.
constexpr std::uint32_t kThreadEndWaitUnits = 30;

}  // namespace

// Asks the run to abort and waits for its thread. False comes back only when the thread outlasts
// the wait and bHandOverLock is false; the run is then kept, so the call can be repeated.
bool CMRVTavriumOEMLLD::EndCalibration(bool bHandOverLock) {
  if (m_pCalibration == nullptr) return true;
  m_pCalibration->RequestAbort();
  // The product is formed in 64 bits so that a large wait unit can't wrap; a unit of 1000 gives 30
  // seconds.
  if (m_pCalibration->Join(std::chrono::milliseconds(std::uint64_t{m_dwWaitUnit} * kThreadEndWaitUnits))) {
    // Read after the join, when the code is final, and before the run is destroyed.
    // GetCalibrationStatus relies on this flag later.
    if (m_pCalibration->Code() == kCalComplete) m_bCalibratedThisSession = true;
    m_pCalibration.reset();
    if (m_ulStatus == kStatusCalibrating) m_ulStatus = kStatusLocked;
    return true;
  }
  if (!bHandOverLock) return false;
  KES_LOG_ERROR("The calibration thread did not end: it keeps the scanner locked until it does");
  // Run and semaphore go together, so the lock lasts as long as the thread that may still be using
  // the scanner.
  CalibrationRun::KeepUntilEnded(std::move(m_pCalibration), std::move(m_hSemaphore));
  if (m_ulStatus == kStatusCalibrating) m_ulStatus = kStatusLocked;
  return true;
}

// Needs a locked scanner and no earlier run. The object's own state changes only once the thread
// has reported its start, so every failure leaves the status at kStatusLocked.
LLDError CMRVTavriumOEMLLD::StartCalibration(platform::BSTR* pstrOut) {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "StartCalibration");
  if (trace) trace->SetReturnInt(&result, nullptr);
  if (pstrOut == nullptr) {
    result = LLD_ERR_INVALID_PARAMETER;
    return result;
  }
  *pstrOut = nullptr;
  if (m_ulStatus != kStatusLocked || m_pCalibration != nullptr) {
    KES_LOG_ERROR("StartCalibration failed because m_ulStatus is %d", static_cast<int>(m_ulStatus));
    result = LLD_ERR_WRONG_SEQUENCE;
    return result;
  }
  // The answer is made first: once the thread runs, nothing may fail.
  platform::Bstr startXml;
  result = TextToBstr(BuildCalibrationStartXml(m_bMaintenanceFlags[0], m_pSettings->m_strProductName,
                                           m_strCalibrationPrompt),
                  startXml.put());
  if (result != LLD_OK) return result;
  // startXml owns the answer until it is released at the end, so the early returns below free it
  // and leave the caller's pointer null.
  std::unique_ptr<CalibrationRun> run;
  // std::thread reports a thread it can't create by throwing system_error, which must not leave
  // this call.
  try {
    run = std::make_unique<CalibrationRun>(CalibrationRun::Options{m_bMaintenanceFlags[0], m_TargetPoll});
  } catch (const std::system_error&) {
    KES_LOG_ERROR("StartCalibration failed because could not create the calibration thread");
    result = LLD_ERR_OUT_OF_MEMORY;
    return result;
  }
  if (!run->WaitStarted(std::chrono::milliseconds(m_dwWaitUnit))) {
    // Never killed: it stops at its first step and the destructor joins it.
    run.reset();
    result = LLD_ERR_OUT_OF_MEMORY;
    return result;
  }
  // Run and status are set as a pair: GetCalibrationStatus reports live progress only when it
  // finds both.
  m_pCalibration = std::move(run);
  m_ulStatus = kStatusCalibrating;
  *pstrOut = startXml.release();
  return result;
}

// Gives the calibration code twice, as a number in pvBufOut and within the XML text. The poll also
// drives the run: it passes on a cancel request and joins a run that has ended.
LLDError CMRVTavriumOEMLLD::GetCalibrationStatus(const void* pvBufIn, std::size_t stSizeIn, void* pvBufOut,
                                                 std::size_t* pstOutBuffSize, platform::BSTR* pstrOut) {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "GetCalibrationStatus");
  // A missing size counts as 0 and so fails the capacity check below.
  const std::size_t capacity = pstOutBuffSize != nullptr ? *pstOutBuffSize : 0;
  if (trace) {
    trace->SetReturnInt(&result, "pULOut = 0x%p, stOutBuffSize = %d, pstrOut = 0x%p", pvBufOut,
                        static_cast<int>(capacity), static_cast<void*>(pstrOut));
  }
  // Every pointer and size is checked before anything is read or written.
  if (pvBufOut == nullptr) {
    KES_LOG_ERROR("IsCalibrated failed because pULOut is NULL ");
    result = LLD_ERR_INVALID_PARAMETER;
    return result;
  }
  if (capacity < 4) {
    KES_LOG_ERROR("GetCalibrationStatus failed because stOutBuffSize = %d", static_cast<int>(capacity));
    result = LLD_ERR_INVALID_PARAMETER;
    return result;
  }
  // Cleared early, so a call that fails later leaves 0 in the buffer instead of an old code.
  const std::uint32_t zero = 0;
  std::memcpy(pvBufOut, &zero, 4);
  if (m_ulStatus != kStatusCalibrating && m_ulStatus != kStatusLocked) {
    KES_LOG_ERROR("GetCalibrationStatus failed because m_ulStatus is %d", static_cast<int>(m_ulStatus));
    result = LLD_ERR_WRONG_SEQUENCE;
    return result;
  }
  if (pstrOut == nullptr) {
    KES_LOG_ERROR("GetCalibrationStatus failed because pstrOut is NULL ");
    result = LLD_ERR_INVALID_PARAMETER;
    return result;
  }
  *pstrOut = nullptr;
  // The input is compulsory only with the first maintenance flag set; without that flag a cancel
  // value is accepted but ignored.
  if (m_bMaintenanceFlags[0] && (pvBufIn == nullptr || stSizeIn < 4)) {
    KES_LOG_ERROR("GetCalibrationStatus failed because pIn is NULL ");
    result = LLD_ERR_INVALID_PARAMETER;
    return result;
  }
  CalibrationReport report;
  if (m_ulStatus == kStatusCalibrating && m_pCalibration != nullptr) {
    std::uint32_t cancel = 0;
    if (pvBufIn != nullptr && stSizeIn >= 4) std::memcpy(&cancel, pvBufIn, 4);
    if (m_bMaintenanceFlags[0] && cancel != 0) m_pCalibration->RequestCancel();
    // All three are copied now because EndCalibration below destroys the run.
    report.code = m_pCalibration->Code();
    report.progress = m_pCalibration->Progress();
    report.error = m_pCalibration->Error();
    // The run has ended: the poll that sees its end reports it and joins it.
    if (report.code == kCalComplete || report.code == kCalCompleteWithError || report.code == kCalCanceled) {
      EndCalibration(true);
    }
  } else {
    EndCalibration(true);
    // Covers a calibrating status with no run behind it, which EndCalibration returns from without
    // changing.
    m_ulStatus = m_ulStatus == kStatusCalibrating ? kStatusLocked : m_ulStatus;
    const OEM_ScannerAbilityEx ability = GetAbilityCache();
    // With the capability bit clear the scanner isn't asked at all: it counts as calibrated.
    if ((ability.ScannerCapability5 & kNeedsCalibration) == 0) {
      report.code = kCalCalibrated;
    } else {
      bool calibrated = false;
      if (!g_TavriumOEMScanner.IsCalibrated(calibrated)) {
        result = g_TavriumOEMScanner.GetLastLLDError();
        KES_LOG_ERROR("GetCalibrationStatus failed because g_TavriumOEMScanner.IsCalibrated failed with %d", result);
        return result;
      }
      // The library cannot tell; a calibration of this session can.
      report.code = calibrated || m_bCalibratedThisSession ? kCalCalibrated : kCalNotCalibrated;
    }
  }
  if (report.code == kCalCompleteWithError) report.errorDescription = GetLastErrorString(report.error);
  report.errorAdvice = m_bMaintenanceFlags[1];
  result = TextToBstr(BuildCalibrationStatusXml(report), pstrOut);
  if (result != LLD_OK) return result;
  // Written last, so the number appears only together with a text that was made successfully.
  std::memcpy(pvBufOut, &report.code, 4);
  return result;
}

}  // namespace lld

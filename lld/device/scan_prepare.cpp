// Scan preparation at the start of a job: the feeder check, the window, the
// tone tables, the scan-length tuning and the background raster.
#include <cstring>
#include <mutex>
#include <new>

#include "lld/device/oem_device.h"
#include "lld/oem/tavrium_oem.h"

namespace lld {

namespace {

// Readies the scanner for a job and leaves the results in m_job, m_Background and the stored
// window. PrepareScan works on a copy of the active source's window, writes the adjusted copy back
// to the settings and only then sends it, because ReadBackground and the read path take the window
// from the settings again. The first step that fails ends the preparation with its error. When
// m_dwReadState is not LLD_BOUNDARY_JOB, the work stops after the paper check.
constexpr std::size_t kCapability6Offset = 118;
constexpr std::uint32_t kTunesScanLength = 0x80;
constexpr std::uint8_t kPaperPresent = 0x01;
constexpr std::uint8_t kFeederStateMask = 0x30;
constexpr std::uint8_t kFeederReady = 0x20;
constexpr std::uint8_t kMethodFlatbed = 0;
constexpr std::uint8_t kMethodDuplex = 4;

// The wrapper's reason for a failed call; a failure never reads as success.
LLDError LastOemError() {
  const LLDError error = g_TavriumOEMScanner.GetLastLLDError();
  return error == LLD_OK ? LLD_ERR_GENERIC : error;
}

// Offset 118 is not a multiple of four, so the value is copied out with memcpy instead of being
// read through a possibly misaligned pointer.
std::uint32_t Capability6(const OEM_ScannerAbilityEx& ability) {
  std::uint32_t value = 0;
  std::memcpy(&value, ability.bytes + kCapability6Offset, sizeof value);
  return value;
}

}  // namespace

LLDError CMRVTavriumOEMLLD::PrepareScan() {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "PrepareScan");
  if (trace) trace->SetReturnInt(&result, nullptr);
  const bool jobStart = m_dwReadState == LLD_BOUNDARY_JOB;
  CScannerSettings_TR_OEM& settings = Settings();
  if (jobStart) settings.SetActiveSource(0);
  WindowDescription window = settings.GetWindowDescription();
  bool duplex = window.scan_parameter.ScanMethod == kMethodDuplex;
  if (duplex && settings.BackModeDiffers()) {
    KES_LOG_ERROR("PrepareScan failed because the back side asks another mode than the front side");
    result = LLD_ERR_WRONG_PARAMETER;
    return result;
  }

  if (window.scan_parameter.ScanMethod != kMethodFlatbed) {
    // The engine lock is taken before IsLoaded and handed on to MediaCheck, so no other holder of
    // it can get in between the two.
    std::unique_lock<std::recursive_mutex> engine(g_TavriumOEMScanner.EngineLock());
    if (!g_TavriumOEMScanner.IsLoaded()) {
      result = LLD_ERR_CONNECT;
      return result;
    }
    std::uint8_t status = 0;
    if (!g_TavriumOEMScanner.MediaCheck(std::move(engine), status)) {
      KES_LOG_ERROR("PrepareScan failed because MediaCheck() failed");
      result = LastOemError();
      return result;
    }
    // With two source kinds the paper bit alone decides. Otherwise bits 4 and 5 must read exactly
    // 0x20 and no page may be counted yet: status 0x21 masks to 0x20 and is ready, 0x31 masks to
    // 0x30 and is not.
    m_job.bFeederReady = settings.TwoSourceKinds()
                             ? (status & kPaperPresent) != 0
                             : (status & kFeederStateMask) == kFeederReady && m_dwPageCounter == 0;
    // An empty feeder is excused only at a job's start with two source kinds and a converted
    // second source, because the job then moves to source 1 below.
    if ((status & kPaperPresent) == 0 &&
        !(jobStart && settings.TwoSourceKinds() && settings.SecondSourceConverted())) {
      KES_LOG_ERROR("PrepareScan failed because ADF is empty");
      m_dwPageCounter = 0;
      result = LLD_ERR_NO_PAPER;
      return result;
    }
  }
  if (!jobStart) return result;

  // The window and the duplex flag belong to the active source, so both are read again after the
  // switch.
  if (settings.SecondSourceConverted() && !m_job.bFeederReady) {
    settings.SetActiveSource(1);
    window = settings.GetWindowDescription();
    duplex = window.scan_parameter.ScanMethod == kMethodDuplex;
  }
  OEM_ScanParameter& scan = window.scan_parameter;
  const std::uint32_t flags = WindowField(window, kWindowFlagsOffset);
  // A page count of 0 goes with batch mode. A ready feeder without two source kinds gets a job for
  // one sheet instead, 2 sides for duplex or 1 otherwise, even when kContinuous is set; ReadChunk
  // calls PrepareScan again when that job runs out of paper.
  if (!(m_job.bFeederReady && !settings.TwoSourceKinds()) && (flags & kContinuous) != 0) {
    scan.EnableBatchScan = 1;
    scan.byPagesThisJob = 0;
  } else {
    scan.EnableBatchScan = 0;
    scan.byPagesThisJob = duplex ? 2 : 1;
  }
  scan.byBackgroundLines = m_byModel;
  PreSetWindowHook(window);
  PreSetWindowHook2(window);
  settings.SetWindowDescription(window);
  if (!g_TavriumOEMScanner.SetWindow(window)) {
    KES_LOG_ERROR("PrepareScan failed because SetWindow() failed");
    result = LastOemError();
    return result;
  }
  for (bool front : {true, false}) {
    if (!front && !duplex) break;
    std::uint8_t *red = nullptr, *green = nullptr, *blue = nullptr;
    std::uint16_t entries = 0;
    settings.GetGammaTable(&red, &green, &blue, &entries, front);
    if (!g_TavriumOEMScanner.SendGammaTables(red, green, blue, entries, front)) {
      KES_LOG_ERROR("PrepareScan failed because SendGammaTables() failed");
      result = LastOemError();
      return result;
    }
  }
  if ((Capability6(settings.GetAbilityBlock()) & kTunesScanLength) != 0) {
    // An end is extended only when its flag is set and its extra line count is not 0. Otherwise it
    // is still sent, with length 0.
    const bool top = (flags & kOverscanTop) != 0 && WindowField(window, kLeadingExtraLinesOffset) != 0;
    const bool bottom = (flags & kOverscanBottom) != 0 && WindowField(window, kTrailingExtraLinesOffset) != 0;
    if (!g_TavriumOEMScanner.TuneScanLength(1, static_cast<std::uint16_t>(top ? settings.m_dwTopExtraLength : 0), 0)) {
      KES_LOG_ERROR("PrepareScan failed because SendTruncLen(false) failed");
      result = LastOemError();
      return result;
    }
    if (!g_TavriumOEMScanner.TuneScanLength(1, static_cast<std::uint16_t>(bottom ? settings.m_dwBottomExtraLength : 0),
                                            1)) {
      KES_LOG_ERROR("PrepareScan failed because SendTruncLen(true) failed");
      result = LastOemError();
      return result;
    }
  }
  // ReadChunk measures the content length of a side only while this is set; a requested bottom
  // overscan rules it out.
  m_job.bTrimActive = m_bTrailingTrim && (flags & kLengthDetection) != 0 && (flags & kOverscanBottom) == 0;

  // With 20 background lines of 5100 bytes this gives 102000 bytes, and 204000 for duplex, where
  // both sides share the buffer.
  std::size_t length = std::size_t{scan.byBackgroundLines} * WindowField(window, kBytesPerLineOffset);
  if (duplex) length *= 2;
  if (length != 0) {
    try {
      m_Background.assign(length, 0);
    } catch (const std::bad_alloc&) {
      m_Background = {};
      KES_LOG_ERROR("ReadBackground failed because malloc(%d) failed", static_cast<int>(length));
      result = LLD_ERR_OUT_OF_MEMORY;
      return result;
    }
    result = ReadBackground(m_Background.data(), &length);
    if (result != LLD_OK) {
      KES_LOG_ERROR("PrepareScan failed because ReadBackground() failed");
      return result;
    }
    // One-bit data has no gray levels to average.
    if (m_job.bTrimActive && scan.BitPerPixel != 1 && length >= 2) {
      MeasureBackgroundLevel(window, m_Background.data(), duplex);
    }
  }
  return result;
}

LLDError CMRVTavriumOEMLLD::ReadBackground(std::uint8_t* pbyBuffer, std::size_t* pstBytes) {
  const WindowDescription& window = Settings().GetWindowDescription();
  if (pbyBuffer == nullptr || pstBytes == nullptr) return LLD_ERR_INVALID_PARAMETER;
  // A flatbed background is filled in from m_bBackground without asking the scanner.
  if (window.scan_parameter.ScanMethod == kMethodFlatbed) {
    std::memset(pbyBuffer, m_bBackground ? 1 : 0, *pstBytes);
    return LLD_OK;
  }
  std::uint32_t bytes = static_cast<std::uint32_t>(*pstBytes);
  if (!g_TavriumOEMScanner.GetBackgroundRaster(pbyBuffer, &bytes)) {
    KES_LOG_ERROR("ReadBackground failed");
    return LastOemError();
  }
  return LLD_OK;
}

}  // namespace lld

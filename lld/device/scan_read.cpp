// The device object's Read: one chunk of the current job per call, with its
// block metadata and the boundary where it ends (image, side, page, job).
#include <algorithm>
#include <mutex>
#include <vector>

#include "lld/device/line_padding.h"
#include "lld/device/oem_device.h"
#include "lld/oem/tavrium_oem.h"

namespace lld {

namespace {

// Turns one Read call into one device read and moves the job's state on. Read takes the library
// turn, ReadInTurn checks the arguments and the status and cleans up after a failure, and
// ReadChunk does the reading. m_dwReadState carries the job from call to call: LLD_BOUNDARY_JOB
// makes the next call start with PrepareScan, and the chunk then sets image, side, page or job.
// Line counts and page numbers live in m_job between calls, so a side may take several calls.
constexpr std::uint8_t kMethodFlatbed = 0;
constexpr std::uint8_t kMethodDuplex = 4;
constexpr std::uint8_t kMethodRearOnly = 5;
// These two results are not failures: ReadChunk returns them without setting bFailed, so the
// metadata and the job state stand.
constexpr LLDError kEmptySide = 68;
constexpr LLDError kEmptySideJobEnded = 69;

LLDError LastOemError() {
  const LLDError error = g_TavriumOEMScanner.GetLastLLDError();
  return error == LLD_OK ? LLD_ERR_GENERIC : error;
}

// The chunk size's upper bound: colour modes have their own.
std::uint32_t ChunkLimit(const std::uint32_t (&chunks)[2], const WindowDescription& window) {
  return window.scan_parameter.ScanMode > 2 ? chunks[0] : chunks[1];
}

}  // namespace

LLDError CMRVTavriumOEMLLD::Read(std::uint8_t* pbyBufferOut, std::size_t* pstActualSizeOut,
                                 platform::BSTR* pstrMetaOut, std::uint32_t* pdwBoundary) {
  // Cleared before the turn is taken, so a caller whose turn fails is not left with an old
  // pointer.
  if (pstrMetaOut != nullptr) *pstrMetaOut = nullptr;
  // The turn is a local object and so lasts until ReadInTurn has returned.
  const LibraryTurn turn(*this);
  if (turn.Result() != LLD_OK) {
    if (pstActualSizeOut != nullptr) *pstActualSizeOut = 0;
    return turn.Result();
  }
  return ReadInTurn(pbyBufferOut, pstActualSizeOut, pstrMetaOut, pdwBoundary);
}

LLDError CMRVTavriumOEMLLD::ReadInTurn(std::uint8_t* pbyBufferOut, std::size_t* pstActualSizeOut,
                                       platform::BSTR* pstrMetaOut, std::uint32_t* pdwBoundary) {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "Read");
  if (trace) {
    trace->SetReturnInt(&result, "pbyBufferOut = 0x%p, pstActualSizeOut = 0x%p, pstrMetaOut = 0x%p, pdwBoundary = 0x%p",
                        static_cast<void*>(pbyBufferOut), static_cast<void*>(pstActualSizeOut),
                        static_cast<void*>(pstrMetaOut), static_cast<void*>(pdwBoundary));
  }
  if (pstrMetaOut != nullptr) *pstrMetaOut = nullptr;
  if (pbyBufferOut == nullptr || pstActualSizeOut == nullptr || pstrMetaOut == nullptr || pdwBoundary == nullptr) {
    result = LLD_ERR_INVALID_PARAMETER;
    return result;
  }
  // A calibration owns the scanner until it is reported finished.
  if (m_ulStatus < kStatusLocked || m_ulStatus == kStatusCalibrating) {
    KES_LOG_ERROR("Read failed because m_ulStatus is %d", static_cast<int>(m_ulStatus));
    result = LLD_ERR_WRONG_SEQUENCE;
    return result;
  }
  if (!g_TavriumOEMScanner.IsLoaded()) {
    result = LLD_ERR_CONNECT;
    return result;
  }
  // Room for less than one line could never move the job on.
  const std::uint32_t bytesPerLine = WindowField(Settings().GetWindowDescription(), kBytesPerLineOffset);
  if (bytesPerLine != 0 && *pstActualSizeOut < bytesPerLine) {
    KES_LOG_ERROR("Read failed because the buffer of %d bytes holds no line of %d bytes",
                  static_cast<int>(*pstActualSizeOut), static_cast<int>(bytesPerLine));
    *pstActualSizeOut = 0;
    result = LLD_ERR_INVALID_PARAMETER;
    return result;
  }
  // Goes in as the room in the buffer and comes back as the bytes read; the caller's own size is
  // written only once the outcome is known.
  std::size_t bytes = *pstActualSizeOut;
  bool failed = false;
  bool cancelled = false;
  result = ReadChunk(pbyBufferOut, bytes, pstrMetaOut, failed, cancelled);
  // After a failure the caller gets no metadata, no bytes and a job boundary, which matches the
  // state that EndJobAfterFailure leaves behind.
  if (failed) {
    if (*pstrMetaOut != nullptr) {
      platform::SysFreeString(*pstrMetaOut);
      *pstrMetaOut = nullptr;
    }
    EndJobAfterFailure(result, cancelled);
    bytes = 0;
  }
  *pstActualSizeOut = bytes;
  *pdwBoundary = failed ? LLD_BOUNDARY_JOB : m_dwReadState;
  return result;
}

LLDError CMRVTavriumOEMLLD::ReadChunk(std::uint8_t* pbyBufferOut, std::size_t& stBytes, platform::BSTR* pstrMetaOut,
                                      bool& bFailed, bool& bCancelled) {
  // Marks the result as one that must end the job. A plain return of an error code would leave the
  // job running.
  auto fail = [&](LLDError error) {
    bFailed = true;
    return error;
  };
  CScannerSettings_TR_OEM& settings = Settings();
  WindowDescription window = settings.GetWindowDescription();
  bool duplex = window.scan_parameter.ScanMethod == kMethodDuplex;
  const bool jobStart = m_dwReadState == LLD_BOUNDARY_JOB;
  if (jobStart) {
    m_job.dwImageNumber = 1;
    m_job.dwPageNumber = 1;
    m_job.dwFeederReadyPages = 0;
    m_job.dwFrontContentLines = m_job.dwRearContentLines = 0;
    const LLDError prepared = PrepareScan();
    if (prepared != LLD_OK) {
      KES_LOG_ERROR("Read failed because PrepareScan() failed");
      return fail(prepared);
    }
    // PrepareScan may have switched the source and has stored an adjusted window, so the copy
    // taken above is out of date.
    window = settings.GetWindowDescription();
    duplex = window.scan_parameter.ScanMethod == kMethodDuplex;
  }
  if (m_dwReadState != LLD_BOUNDARY_IMAGE && m_dwReadState != LLD_BOUNDARY_SIDE) {
    // A new page: its sides start empty, and so do their content lengths.
    m_job.dwFrontLines = m_job.dwRearLines = 0;
    m_job.dwFrontContentLines = m_job.dwRearContentLines = 0;
  }
  // A rear-only job starts on the rear side and stays there, since only duplex flips the flag at a
  // side's end.
  if (jobStart) m_job.bRearSide = window.scan_parameter.ScanMethod == kMethodRearOnly;

  const std::uint32_t bytesPerLine = WindowField(window, kBytesPerLineOffset);
  const std::size_t request = std::min<std::size_t>(ChunkLimit(m_dwReadChunk, window), stBytes);
  // ReadInTurn compared the buffer with the line length before PrepareScan could change the
  // window, and without the chunk limit, so the test is made again here.
  if (bytesPerLine == 0 || request < bytesPerLine) {
    KES_LOG_ERROR("Read failed because a chunk of %d bytes holds no line of %d bytes", static_cast<int>(request),
                  static_cast<int>(bytesPerLine));
    return fail(LLD_ERR_INVALID_PARAMETER);
  }
  // Both references are bound to the side being read, so the flip of bRearSide further down does
  // not redirect them.
  std::uint32_t& sideLines = m_job.bRearSide ? m_job.dwRearLines : m_job.dwFrontLines;
  std::uint32_t& sideContent = m_job.bRearSide ? m_job.dwRearContentLines : m_job.dwFrontContentLines;
  // Kept apart because ReadImageData is handed sideLines itself, while FindLastContentLine needs
  // the count from before this chunk.
  const std::uint32_t linesBefore = sideLines;
  // Only whole lines are asked for: with a limit of 524288 bytes and lines of 5100, that is 102
  // lines or 520200 bytes.
  const std::uint32_t roomLines = static_cast<std::uint32_t>(request / bytesPerLine);
  // The library ends a side with its sheet's last line: it cuts the backing
  // the scanner reads past the trailing edge before the lines are scaled.
  bool ended = false;
  std::uint32_t read = 0;
  if (!g_TavriumOEMScanner.ReadImageData(pbyBufferOut, roomLines * bytesPerLine, read, sideLines, ended, bCancelled)) {
    KES_LOG_ERROR("Read failed because ReadImageData() failed");
    return fail(LastOemError());
  }
  // Done before the content is measured, so that FindLastContentLine sees the lines as the caller
  // will.
  if (m_job.bRearSide && window.scan_parameter.BitPerPixel == 1) {
    MovePaddingToLineEnd(pbyBufferOut, read, bytesPerLine, window.scan_parameter.PixelNum,
                         WindowField(window, kPaddingPixelsOffset));
  }
  // The content length is measured only: a side whose lines are all as dark
  // as the backing (a dark photograph, a flat gray page) was still a fed
  // sheet, and its lines are already the caller's.
  if (m_job.bTrimActive) sideContent = FindLastContentLine(window, pbyBufferOut, read, linesBefore);
  stBytes = read;
  m_ulStatus = kStatusScanning;

  if (!ended) {
    m_dwReadState = LLD_BOUNDARY_IMAGE;
  } else if (duplex && !m_job.bRearSide) {
    m_dwReadState = LLD_BOUNDARY_SIDE;
  } else {
    if (m_job.bFeederReady) ++m_job.dwFeederReadyPages;
    m_dwReadState = LLD_BOUNDARY_PAGE;
    ++m_dwPageCounter;
    // Another sheet may follow when a ready feeder is to be followed by the converted second
    // source, or when the window is continuous.
    const bool more = (settings.SecondSourceConverted() && !settings.TwoSourceKinds() && m_job.bFeederReady) ||
                      (WindowField(window, kWindowFlagsOffset) & kContinuous) != 0;
    if (more) {
      // Stays true for a flatbed, which has no feeder to check; such a job goes on until it is
      // cancelled.
      bool paper = true;
      if (window.scan_parameter.ScanMethod != kMethodFlatbed) {
        std::unique_lock<std::recursive_mutex> engine(g_TavriumOEMScanner.EngineLock());
        if (!g_TavriumOEMScanner.IsLoaded()) return fail(LLD_ERR_CONNECT);
        std::uint8_t status = 0;
        if (!g_TavriumOEMScanner.MediaCheck(std::move(engine), status)) {
          KES_LOG_ERROR("Read() failed because MediaCheck() failed");
          return fail(LastOemError());
        }
        paper = (status & 1) != 0;
      }
      if (!paper || bCancelled) {
        // The state must be JOB before PrepareScan is called, or it would stop after its paper
        // check and send no new window.
        m_dwReadState = LLD_BOUNDARY_JOB;
        m_ulStatus = kStatusLocked;
        if (m_job.bFeederReady && !settings.TwoSourceKinds()) {
          // The sheet just read has raised m_dwPageCounter, so the feeder check no longer reports
          // ready and a converted second source can take over. Success puts the state back to
          // PAGE, so the caller sees one job go on. Lack of paper here is the normal end of the
          // job, not a failure.
          const LLDError again = PrepareScan();
          if (again == LLD_OK) {
            m_dwReadState = LLD_BOUNDARY_PAGE;
            m_ulStatus = kStatusScanning;
          } else if (again == LLD_ERR_NO_PAPER) {
            m_dwPageCounter = 0;
          } else {
            return fail(again);
          }
        } else {
          m_dwPageCounter = 0;
        }
      }
    } else {
      m_dwReadState = LLD_BOUNDARY_JOB;
      m_ulStatus = kStatusLocked;
      m_dwPageCounter = 0;
    }
  }

  const std::uint32_t chunkLines = read / bytesPerLine;
  m_job.bSideFilledFrame = ended && g_TavriumOEMScanner.SideFilledFrame();
  // Built after the new state is set but before the image and page numbers advance, so the numbers
  // in m_job are still those of this block.
  if (!BuildBlockMetadata(window, chunkLines, ended, pstrMetaOut, settings.GetSourceID())) {
    KES_LOG_ERROR("Read failed because GenerateMetaData() failed");
    return fail(LLD_ERR_UNEXPECTED);
  }
  // A copy of its own, since the string in *pstrMetaOut goes to the caller or is freed by
  // ReadInTurn if a later step fails.
  m_BackgroundMeta.reset(*pstrMetaOut == nullptr
                             ? nullptr
                             : platform::SysAllocStringLen(*pstrMetaOut, platform::SysStringLen(*pstrMetaOut)));

  if (!ended) return LLD_OK;
  const bool sideEmpty = sideLines == 0;
  // In duplex the first sheet's front is image 1 of page 1 and its rear image 2 of page 1; the
  // next front is image 3 of page 2. A cancelled side does not advance the page, which the test
  // for a first page below relies on.
  ++m_job.dwImageNumber;
  if ((!duplex || m_job.bRearSide) && !bCancelled) ++m_job.dwPageNumber;
  if (duplex) m_job.bRearSide = !m_job.bRearSide;
  // From here on the side ended without a single line.
  if (!sideEmpty || read != 0) return LLD_OK;

  if (bCancelled) {
    g_TavriumOEMScanner.MarkJobEnded(m_dwDebounceInterval);
    // Still on page 1 means that no page was finished, so the caller is told that there was no
    // paper. Later on, the cancel just closes a job that has delivered pages.
    if (m_job.dwPageNumber <= 1) return fail(LLD_ERR_NO_PAPER);
    if (m_dwReadState != LLD_BOUNDARY_JOB) {
      m_dwReadState = LLD_BOUNDARY_JOB;
      m_dwPageCounter = 0;
      m_ulStatus = kStatusLocked;
      stBytes = 0;
    }
  }
  return m_dwReadState == LLD_BOUNDARY_JOB ? kEmptySideJobEnded : kEmptySide;
}

void CMRVTavriumOEMLLD::EndJobAfterFailure(LLDError error, bool bCancelled) {
  // A side left running would hand its old lines to the next job.
  if (g_TavriumOEMScanner.IsPageInProgress()) g_TavriumOEMScanner.ReleaseUnit();
  // The next Read then starts with PrepareScan, whose feeder check can report ready again only
  // with a page count of 0.
  m_dwReadState = LLD_BOUNDARY_JOB;
  m_dwPageCounter = 0;
  m_ulStatus = error == LLD_ERR_LAMP_WARMING_UP ? kStatusLampWarming : kStatusLocked;
  // A cancelled read may have set this mark through MarkJobEnded, so it is kept; other failures
  // clear it.
  if (!bCancelled) g_TavriumOEMScanner.ClearJobEnded();
}

}  // namespace lld

// The page reader: chunks of whole lines of one side read from the library
// straight into the caller's buffer, a few lines a call (read_slice.h), the
// side's engine start and stop, and the lines beyond the ones to deliver
// read and dropped.
#include <algorithm>
#include <chrono>
#include <new>

#include "lld/oem/read_slice.h"
#include "lld/oem/tavrium_oem.h"
#include "lld/settings/window_description.h"

namespace lld {

namespace {

// WindowFlags bits that ask for the extended read, which reports short pages.
constexpr std::uint32_t kExtendedReadFlags = 0x2003;

std::uint32_t WindowLineCount(const OEM_WindowDescription& window) {
  return (std::uint32_t{window.scan_parameter.HiWordLineNum} << 16) | window.scan_parameter.LineNum;
}

}  // namespace

bool CTavriumOEM::ReadImageData(std::uint8_t* pBuffer, std::uint32_t dwCapacity, std::uint32_t& dwBytes,
                                std::uint32_t& dwLinesSoFar, bool& bEndOfSide, bool& bCancelled) {
  const std::lock_guard<std::recursive_mutex> engine(m_EngineLock);
  bEndOfSide = false;
  dwBytes = 0;
  OemLibraryPin library = Pin();
  if (library == nullptr) {
    FailWith(LLD_ERR_CONNECT);
    return false;
  }
  const TavriumExports& x = library->exports;
  const std::uint32_t bytesPerLine = WindowField(m_Window, kBytesPerLineOffset);
  // Without room for one whole line no read could ever end the side.
  if (pBuffer == nullptr || bytesPerLine == 0 || dwCapacity < bytesPerLine) {
    FailWith(LLD_ERR_INVALID_PARAMETER);
    return false;
  }
  if (!m_bPageInProgress.load()) {
    if (x.StartScan() == 0) {
      FailWithLibraryError();
      return false;
    }
    m_bPageInProgress.store(true);
    m_bSideFilledFrame.store(false);
    m_dwLinesDelivered = 0;
  }
  const std::uint32_t flags = WindowField(m_Window, kWindowFlagsOffset);
  const std::uint32_t lineCount = WindowLineCount(m_Window);
  const std::uint32_t toDeliver = WindowField(m_Window, kLinesToDeliverOffset);
  const bool extras = WindowField(m_Window, kLeadingExtraLinesOffset) != 0 ||
                      WindowField(m_Window, kTrailingExtraLinesOffset) != 0;

  const std::uint32_t wanted = std::min(dwCapacity / bytesPerLine,
                                        lineCount > m_dwLinesDelivered ? lineCount - m_dwLinesDelivered : 0u);
  std::uint32_t lines = 0;
  bool shortPage = false;
  bool ok = true;
  const auto sliceEnds = std::chrono::steady_clock::now() + kReadSlice;
  while (ok && !shortPage && lines < wanted) {
    if (lines > 0 && std::chrono::steady_clock::now() >= sliceEnds) break;
    std::uint8_t* const at = pBuffer + std::size_t{lines} * bytesPerLine;
    const std::uint32_t piece = std::min(kReadPieceLines, wanted - lines);
    const std::uint32_t pieceBytes = piece * bytesPerLine;
    if ((flags & kExtendedReadFlags) != 0 && x.ReadScanEx != nullptr) {
      OEM_ReadScanExRequest request{};
      request.pBuffer = at;
      request.dwRequested = pieceBytes;
      ok = x.ReadScanEx(&request) != 0;
      if (ok) {
        shortPage = request.dwBytes != pieceBytes;
        // Only whole lines within the request count, whatever the library says.
        lines += std::min(request.dwBytes, pieceBytes) / bytesPerLine;
      }
    } else {
      std::uint8_t scratch = 0;
      ok = x.ReadScan(&scratch, at, pieceBytes) != 0;
      if (ok) lines += piece;
    }
  }
  std::uint32_t bytes = lines * bytesPerLine;
  if (ok && extras && m_dwLinesDelivered + lines >= toDeliver) {
    const std::uint32_t consumed = m_dwLinesDelivered + lines;
    lines = toDeliver > m_dwLinesDelivered ? toDeliver - m_dwLinesDelivered : 0;
    bytes = lines * bytesPerLine;
    if (!shortPage) {
      ok = SkipImageData(dwCapacity, consumed);
      shortPage = true;
    }
  }
  if (ok) {
    m_dwLinesDelivered += lines;
    dwBytes = bytes;
    dwLinesSoFar = m_dwLinesDelivered;
    // A window whose line count is spent ends the side too, so reads never
    // go on handing out nothing.
    if (m_dwLinesDelivered >= toDeliver || m_dwLinesDelivered >= lineCount || shortPage) {
      bEndOfSide = true;
      if (m_bPageInProgress.exchange(false) && x.StopScan() == 0) {
        FailWithLibraryError();
        return false;
      }
      // A side as long as the window may be a sheet that long or one that
      // went on: only the library knows which, once the page has ended.
      std::uint32_t end = 0;
      m_bSideFilledFrame.store(x.GetPageEndStatus != nullptr && x.GetPageEndStatus(&end) != 0 &&
                               (end & OEM_PAGE_END_FRAME_FILLED) != 0);
    }
    return true;
  }
  FailWithLibraryError();
  bool result = false;
  if (m_bDebounceEnabled.load() && m_lLastLLDError.load() == LLD_ERR_CANCELED) {
    bEndOfSide = true;
    dwBytes = 0;
    bCancelled = true;
    result = true;
  }
  if (m_bPageInProgress.exchange(false)) x.StopScan();
  return result;
}

bool CTavriumOEM::SkipImageData(std::uint32_t dwCapacity, std::uint32_t dwLinesSoFar) {
  const std::lock_guard<std::recursive_mutex> engine(m_EngineLock);
  OemLibraryPin library = Pin();
  if (library == nullptr) {
    FailWith(LLD_ERR_CONNECT);
    return false;
  }
  const TavriumExports& x = library->exports;
  const std::uint32_t bytesPerLine = WindowField(m_Window, kBytesPerLineOffset);
  if (bytesPerLine == 0 || dwCapacity < bytesPerLine) {
    FailWith(LLD_ERR_INVALID_PARAMETER);
    return false;
  }
  const std::uint64_t total = std::uint64_t{WindowLineCount(m_Window)} +
                              WindowField(m_Window, kLeadingExtraLinesOffset) +
                              WindowField(m_Window, kTrailingExtraLinesOffset);
  const std::uint32_t chunkLines = dwCapacity / bytesPerLine;
  try {
    if (m_SkipScratch.size() < std::size_t{chunkLines} * bytesPerLine) m_SkipScratch.resize(std::size_t{chunkLines} * bytesPerLine);
  } catch (const std::bad_alloc&) {
    FailWith(LLD_ERR_OUT_OF_MEMORY);
    return false;
  }
  std::uint64_t linesSoFar = dwLinesSoFar;
  bool ok = true;
  while (ok && linesSoFar < total) {
    const std::uint32_t lines = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunkLines, total - linesSoFar));
    const std::uint32_t bytes = lines * bytesPerLine;
    std::uint32_t got = bytes;
    if (x.ReadScanEx != nullptr) {
      OEM_ReadScanExRequest request{};
      request.pBuffer = m_SkipScratch.data();
      request.dwRequested = bytes;
      ok = x.ReadScanEx(&request) != 0;
      got = std::min(request.dwBytes, bytes);
    } else {
      std::uint8_t scratch = 0;
      ok = x.ReadScan(&scratch, m_SkipScratch.data(), bytes) != 0;
    }
    linesSoFar += got / bytesPerLine;
    if (got != bytes) break;  // the side ended
  }
  if (!ok) FailWithLibraryError();
  return ok;
}

bool CTavriumOEM::TuneScanLength(std::uint16_t wDirection, std::uint16_t wLine, std::uint8_t byPortion) {
  OemLibraryPin library = Pin();
  if (library == nullptr) {
    FailWith(LLD_ERR_CONNECT);
    return false;
  }
  if (library->exports.TuneScanLength == nullptr) {
    FailWith(LLD_ERR_NOT_IMPLEMENTED);
    return false;
  }
  if (library->exports.TuneScanLength(wDirection, wLine, byPortion) == 0) {
    FailWithLibraryError();
    return false;
  }
  return true;
}

}  // namespace lld

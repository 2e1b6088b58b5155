// The trailing-background search: per-line levels, and the device object's
// use of them for the current side.
#include "lld/device/content_trim.h"

#include <algorithm>

#include "lld/device/oem_device.h"

namespace lld {

namespace {

// A one-bit line is the backing when all its pixels have one colour: black
// for a dark plate, white for a light backing such as this scanner's, whose
// gray thresholds to white. Bits past `pixels` (0: every bit is a pixel) are
// the line's padding and do not count.
bool IsUniformBitLine(const std::uint8_t* line, std::uint32_t bytesPerLine, std::uint32_t pixels) {
  if (pixels == 0 || pixels > bytesPerLine * 8) pixels = bytesPerLine * 8;
  const std::uint8_t fill = (line[0] & 0x80) != 0 ? 0xFF : 0x00;
  const std::uint32_t whole = pixels / 8;
  if (!std::all_of(line, line + whole, [fill](std::uint8_t b) { return b == fill; })) return false;
  const std::uint32_t rest = pixels % 8;
  const auto mask = static_cast<std::uint8_t>(0xFF00u >> rest);
  return rest == 0 || (line[whole] & mask) == (fill & mask);
}

bool IsBackgroundLine(const std::uint8_t* line, std::uint32_t bytesPerLine, std::uint8_t bitsPerPixel, int threshold,
                      std::uint32_t pixels) {
  if (bitsPerPixel == 1) return IsUniformBitLine(line, bytesPerLine, pixels);
  return MeanLevel(line, bytesPerLine, bitsPerPixel) <= threshold;
}

}  // namespace

std::uint8_t MeanLevel(const std::uint8_t* data, std::size_t bytes, std::uint8_t bitsPerPixel) {
  if (data == nullptr) return 0;
  std::uint64_t sum = 0;
  std::size_t count = 0;
  if (bitsPerPixel == 24) {
    count = bytes / 3;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* p = data + i * 3;
      sum += (unsigned{p[0]} + p[1] + p[2]) / 3;
    }
  } else {
    count = bytes;
    for (std::size_t i = 0; i < count; ++i) sum += data[i];
  }
  return count == 0 ? 0 : static_cast<std::uint8_t>(sum / count);
}

std::uint32_t LastContentLine(const std::uint8_t* data, std::size_t bytes, std::uint32_t bytesPerLine,
                              std::uint8_t bitsPerPixel, std::uint32_t firstLine, std::uint32_t lines,
                              std::uint32_t previous, int threshold, std::uint32_t pixels) {
  if (data == nullptr || bytesPerLine == 0) return previous;
  // A count of lines that the bytes do not hold is never walked.
  std::size_t n = std::min<std::size_t>(lines, bytes / bytesPerLine);
  for (; n > 0; --n) {
    if (!IsBackgroundLine(data + (n - 1) * bytesPerLine, bytesPerLine, bitsPerPixel, threshold, pixels)) {
      return firstLine + static_cast<std::uint32_t>(n);
    }
  }
  return previous;
}

std::uint32_t CMRVTavriumOEMLLD::FindLastContentLine(const WindowDescription& window, const std::uint8_t* pbyData,
                                                      std::size_t stBytes, std::uint32_t dwFirstLine) {
  const bool rear = m_job.bRearSide;
  const std::uint32_t running = rear ? m_job.dwRearLines : m_job.dwFrontLines;
  const std::uint32_t previous = rear ? m_job.dwRearContentLines : m_job.dwFrontContentLines;
  const std::uint8_t level = rear ? m_job.byRearBackgroundLevel : m_job.byFrontBackgroundLevel;
  if (pbyData == nullptr || stBytes == 0 || dwFirstLine >= running) return previous;
  return LastContentLine(pbyData, stBytes, WindowField(window, kBytesPerLineOffset),
                         window.scan_parameter.BitPerPixel, dwFirstLine, running - dwFirstLine, previous,
                         int{level} + m_byBackgroundTolerance, window.scan_parameter.PixelNum);
}

std::uint8_t CMRVTavriumOEMLLD::MeasureBackgroundLevel(const WindowDescription& window, const std::uint8_t* pbyData,
                                                       bool bTwoSides) {
  const std::size_t n = bTwoSides ? m_Background.size() / 2 : m_Background.size();
  const std::uint8_t bits = window.scan_parameter.BitPerPixel;
  std::uint8_t level = m_job.byFrontBackgroundLevel = MeanLevel(pbyData, n, bits);
  if (bTwoSides) level = m_job.byRearBackgroundLevel = MeanLevel(pbyData == nullptr ? nullptr : pbyData + n, n, bits);
  return level;
}

}  // namespace lld

// The trailing-background search: per-line levels, and the device object's
// use of them for the current side.
#include "lld/device/content_trim.h"

#include <algorithm>

#include "lld/device/oem_device.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DUNE9X_MEAN_SSSE3 1
#endif

namespace lld {

namespace {

// The sum of (R + G + B) / 3 over pixels [from, count) of 24-bit `data`.
std::uint64_t SumPixelLevelsScalar(const std::uint8_t* data, std::size_t count, std::size_t from) {
  std::uint64_t sum = 0;
  for (std::size_t i = from; i < count; ++i) {
    const std::uint8_t* p = data + i * 3;
    sum += (unsigned{p[0]} + p[1] + p[2]) / 3;
  }
  return sum;
}

#if defined(DUNE9X_MEAN_SSSE3)
// Eight pixels a step, from two loads of sixteen bytes at 0 and 8 (their 24
// bytes): each pixel's R, G and B spread to 16-bit lanes and added, the sum
// divided by three as s * 0xAAAB >> 17 (exact for s <= 765), the quotients
// added up in 32-bit lanes. A line of the search is walked whole unless it
// holds content, and trailing background is most of what is walked.
__attribute__((target("ssse3"))) std::uint64_t SumPixelLevelsSsse3(const std::uint8_t* data, std::size_t count) {
  // Pixels 0-2 lie in the first load, pixels 3-7 in the second (from byte 1);
  // a channel's masks are the red ones moved one or two bytes on.
  const __m128i low_r = _mm_setr_epi8(0, -1, 3, -1, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i high_r = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 1, -1, 4, -1, 7, -1, 10, -1, 13, -1);
  const __m128i low_g = _mm_setr_epi8(1, -1, 4, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i high_g = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, -1, 5, -1, 8, -1, 11, -1, 14, -1);
  const __m128i low_b = _mm_setr_epi8(2, -1, 5, -1, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i high_b = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 3, -1, 6, -1, 9, -1, 12, -1, 15, -1);
  const __m128i third = _mm_set1_epi16(static_cast<short>(0xAAAB));
  const __m128i ones = _mm_set1_epi16(1);
  __m128i total = _mm_setzero_si128();
  std::uint64_t sum = 0;
  std::size_t i = 0;
  // A step adds at most 2 x 255 to a 32-bit lane: emptied every 2^20 steps.
  for (std::size_t steps = 0; i + 8 <= count; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i * 3));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i * 3 + 8));
    const __m128i r = _mm_or_si128(_mm_shuffle_epi8(a, low_r), _mm_shuffle_epi8(b, high_r));
    const __m128i g = _mm_or_si128(_mm_shuffle_epi8(a, low_g), _mm_shuffle_epi8(b, high_g));
    const __m128i bl = _mm_or_si128(_mm_shuffle_epi8(a, low_b), _mm_shuffle_epi8(b, high_b));
    const __m128i levels = _mm_add_epi16(_mm_add_epi16(r, g), bl);
    const __m128i thirds = _mm_srli_epi16(_mm_mulhi_epu16(levels, third), 1);
    total = _mm_add_epi32(total, _mm_madd_epi16(thirds, ones));
    if (++steps == std::size_t{1} << 20) {
      alignas(16) std::uint32_t lanes[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), total);
      sum += std::uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
      total = _mm_setzero_si128();
      steps = 0;
    }
  }
  alignas(16) std::uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), total);
  sum += std::uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
  return sum + SumPixelLevelsScalar(data, count, i);
}
#endif

std::uint64_t SumPixelLevels(const std::uint8_t* data, std::size_t count) {
#if defined(DUNE9X_MEAN_SSSE3)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) return SumPixelLevelsSsse3(data, count);
#endif
  return SumPixelLevelsScalar(data, count, 0);
}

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
    sum = SumPixelLevels(data, count);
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

// What the scaling stages share: the per-page output line count and the
// history of the last source lines of earlier packets.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "oemdriver/imageproc/stage_params.h"

namespace oemdriver::imageproc {

// Source and output lines of the page so far. Both the fixed-length and the
// by-rate count are cumulative, so rounding never loses lines at packet ends.
struct ScaleLineCounter {
  std::uint64_t source_so_far = 0;
  std::uint64_t output_so_far = 0;

  // Output lines a packet of `lines` source lines produces.
  std::uint32_t Next(const ScaleParams& p, std::uint32_t lines) {
    source_so_far += lines;
    const std::uint64_t target = p.blYByRate ? source_so_far * p.YRateNumerator / p.YRateDenominator
                                             : source_so_far * p.dwDestLength / p.dwSrcLength;
    const std::uint64_t count = target > output_so_far ? target - output_so_far : 0;
    output_so_far += count;
    return static_cast<std::uint32_t>(count);
  }
};

// The scaling parameters a stage can work with: nonzero widths, and a nonzero
// length pair or rate.
inline bool ScaleParamsUsable(const ScaleParams& p) {
  if (p.dwSrcWidth == 0 || p.dwDestWidth == 0) return false;
  if (p.blYByRate) return p.YRateNumerator != 0 && p.YRateDenominator != 0;
  return p.dwSrcLength != 0 && p.dwDestLength != 0;
}

// Sizes far beyond any page of the scanner: a block asking more describes no
// real page, and its buffers and output would run to gigabytes.
inline constexpr std::uint32_t kMaxScaleWidth = 0x10000;        // pixels a line
inline constexpr std::uint64_t kMaxScaleFactor = 16;            // enlargement per axis
inline constexpr std::uint64_t kMaxHistoryBytes = 64u << 20;    // source lines kept back

// Widths and enlargements within the limits above.
inline bool ScaleParamsWithinLimits(const ScaleParams& p) {
  if (p.dwSrcWidth > kMaxScaleWidth || p.dwDestWidth > kMaxScaleWidth) return false;
  if (std::uint64_t{p.dwDestWidth} > kMaxScaleFactor * p.dwSrcWidth) return false;
  if (p.blYByRate) return std::uint64_t{p.YRateNumerator} <= kMaxScaleFactor * p.YRateDenominator;
  return std::uint64_t{p.dwDestLength} <= kMaxScaleFactor * p.dwSrcLength;
}

// A history of `lines` source lines of `line_bytes` within its limit.
inline bool HistoryWithinLimits(std::uint64_t lines, std::uint64_t line_bytes) {
  return lines <= kMaxHistoryBytes / (line_bytes == 0 ? 1 : line_bytes);
}

// The last `capacity` source lines seen, oldest first; line i of the history
// is the (capacity - i)-th line before the current packet.
class LineHistory {
 public:
  bool Allocate(std::uint32_t capacity, std::uint64_t line_bytes);
  void Clear() {
    if (buffer_) std::memset(buffer_.get(), 0, capacity_ * line_bytes_);
  }
  std::uint32_t Capacity() const { return capacity_; }
  const std::uint8_t* Line(std::uint32_t i) const { return buffer_.get() + i * line_bytes_; }
  // Appends a packet's lines, shifting older ones out.
  void Push(const std::uint8_t* lines, std::uint32_t count);

 private:
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint32_t capacity_ = 0;
  std::uint64_t line_bytes_ = 0;
};

}  // namespace oemdriver::imageproc

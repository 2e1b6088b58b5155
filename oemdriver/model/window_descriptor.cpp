// Building the SET WINDOW descriptor from a window record.
#include "oemdriver/model/window_descriptor.h"

#include <algorithm>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/model/scanner.h"

namespace oem {

namespace {

// Translates a scan window record into the big-endian descriptor that SET WINDOW sends, and puts
// the transfer header in front of it. The descriptor starts as all zeros; plain values are stored
// at fixed offsets and flags are OR-ed in, so a byte that no condition touches stays zero. The
// small helpers each map the scan mode or method to one coded byte, while feature flags and
// inquiry data decide the bits that differ between models. Line length and line count are split,
// with their low 16 bits in one place and the next byte further on.
constexpr std::uint8_t kGammaFormatWordPacked = 8;

// Keeps the low 16 bits and drops the rest without notice. Put32 relies on that for its second
// half, and callers with larger values must store the upper part themselves.
void Put16(WindowDescriptor& d, std::size_t at, std::uint32_t value) {
  d[at] = static_cast<std::uint8_t>(value >> 8);
  d[at + 1] = static_cast<std::uint8_t>(value);
}

void Put32(WindowDescriptor& d, std::size_t at, std::uint32_t value) {
  Put16(d, at, value >> 16);
  Put16(d, at + 2, value);
}

bool Bit(std::uint32_t word, unsigned bit) { return (word >> bit & 1) != 0; }

// Positions go to the device's 1/1200 inch: 1/300 inch times 4, or 1/2400
// inch halved; a value past 32 bits is clamped.
std::uint32_t DevicePosition(std::uint32_t value, bool unit_2400) {
  // The widening has to come before the multiplication: 0x40000000 times 4 would wrap to 0 in 32
  // bits and slip past the clamp. Halving drops an odd unit.
  const std::uint64_t scaled = unit_2400 ? value / 2 : static_cast<std::uint64_t>(value) * 4;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(scaled, 0xFFFFFFFF));
}

// Mode 11 shares the code of mode 2, in line with Channels, which counts it as a single channel
// although it sits among the compressed modes.
std::uint8_t Composition(std::uint8_t mode) {
  switch (mode) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 4: case 6: case 7: case 8: case 9: case 10: case 12: return 5;
    case 11: return 2;
    default: return 0;
  }
}

// The record counts bits for the whole pixel, the descriptor for one channel: in mode 4, 48
// becomes 16 and everything else 8.
std::uint8_t DescriptorBitsPerPixel(const ScanParameter& w) {
  switch (w.ScanMode) {
    case 0: case 1: return 1;
    case 2: return w.BitPerPixel == 16 ? 16 : 8;
    case 4: return w.BitPerPixel == 48 ? 16 : 8;
    case 6: case 7: case 8: case 9: case 10: case 11: case 12: return 8;
    default: return w.BitPerPixel;
  }
}

std::uint32_t Channels(std::uint8_t mode) {
  return mode == 4 || mode == 6 || (mode >= 7 && mode <= 10) || mode == 12 ? 3 : 1;
}

std::uint8_t CompressionType(const ScanParameter& w) {
  if (w.ScanMode == 6) return 1;
  if (w.ScanMode >= 7 && w.ScanMode <= 11) return (w.ExtScanParam & ext_scan::kJpegAlternate) != 0 ? 3 : 2;
  if (w.ScanMode == 12) return 4;
  return 0;
}

std::uint8_t CompressionArgumentCode(std::uint8_t mode) {
  switch (mode) {
    case 7: return 1;
    case 8: return 2;
    case 9: return 3;
    case 10: case 11: return 4;
    case 12: return 1;
    default: return 0;
  }
}

// Bit 0x40 is always set. The modes in the first test return before ColorFilter is looked at, so a
// filter has no effect on them. Method 1 with mode 2 and filter 2 gives 0x40 + 0x80 + 0x10 = 0xD0.
std::uint8_t FilterByte(const ScanParameter& w) {
  std::uint8_t value = 0x40;
  const std::uint8_t m = w.ScanMethod;
  if (m == 1 || m == 4 || m == 5 || m == 11 || m == 12 || m == 13) value |= 0x80;
  const std::uint8_t mode = w.ScanMode;
  if (mode == 3 || mode == 4 || (mode >= 7 && mode <= 10) || mode == 12) return value | 0x20;
  switch (w.ColorFilter) {
    case 1: return value | 0x08;
    case 2: return value | 0x10;
    case 3: return value | 0x18;
    case 0: case 4: return value | 0x30;
    default: return value;
  }
}

// Line count of the window as the device takes it: both sides in duplex.
std::uint32_t DescriptorLineCount(const ScanParameter& w, bool no_doubling) {
  const std::uint32_t count = LineCount(w);
  const bool duplex = w.ScanMethod == scan_method::kDuplex || w.ScanMethod == scan_method::kDuplexAlt;
  // An open count is a marker, not a number, and must go out undoubled.
  if (!duplex || no_doubling || count == kOpenCount) return count;
  // Doubling 0x7FFFFFFF gives exactly 0xFFFFFFFE, the largest result allowed here; a higher count
  // would wrap and is held at that value. An ordinary 3300 lines become 6600.
  return count >= 0x7FFFFFFF ? 0xFFFFFFFE : count * 2;
}

}  // namespace

SetWindowData MakeSetWindowData(const WindowDescriptor& descriptor) {
  SetWindowData data{};
  data[6] = 0;
  // The length covers the descriptor alone, without these eight header bytes; 71 fits the low
  // byte, so the high one stays 0.
  data[7] = static_cast<std::uint8_t>(kWindowDescriptorSize);
  std::copy(descriptor.begin(), descriptor.end(), data.begin() + kWindowHeaderSize);
  return data;
}

WindowDescriptor CScanner::GetWindowDescriptor(const ScanParameter& w) const {
  DebugPrint(kLogLevelCalls, "=> CScanner::GetWindowDescriptor");
  WindowDescriptor d{};
  const std::uint32_t ext = w.ExtScanParam;
  const std::uint32_t ext2 = w.ExtScanParam2;
  const bool unit_2400 = (ext & ext_scan::kUnit2400) != 0;
  const std::uint8_t method = w.ScanMethod;
  const bool adf_batch = scan_method::IsAdf(method) && w.EnableBatchScan != 0;
  // Models that handle continuous feeding in the device are left out here, which affects both byte
  // 57 and byte 63 below.
  const bool continuous_batch = adf_batch && Bit(ext, 13) && !IsFeatureSupported(feature::kDeviceContinuous);

  Put16(d, 2, w.XRes);
  Put16(d, 4, w.YRes);
  Put32(d, 6, DevicePosition(w.Left, unit_2400));
  Put32(d, 10, DevicePosition(w.Top, unit_2400));
  Put32(d, 14, DevicePosition(w.Width, unit_2400));
  Put32(d, 18, DevicePosition(LengthCount(w), unit_2400));
  d[22] = d[23] = d[24] = 128;
  d[25] = Composition(w.ScanMode);
  const std::uint8_t bits = DescriptorBitsPerPixel(w);
  d[26] = bits;
  // Pattern numbers count from 1 in the record and from 0 in the descriptor, so pattern 5 is sent
  // as 4. The test for 0 keeps the subtraction from wrapping.
  if (w.ScanMode == 1 && w.HTPatternNo != 0) Put16(d, 27, w.HTPatternNo - 1u);
  d[29] = static_cast<std::uint8_t>(0x03 | (w.Invert == 1 ? 0x80 : 0));
  d[32] = CompressionType(w);
  d[33] = CompressionArgumentCode(w.ScanMode);
  Put16(d, 34, w.wPaperLength);
  if (Bit(ext2, 29) && Bit(ext2, 26) && !Bit(ext2, 27)) d[39] |= 0x80;
  if (Bit(ext2, 23)) d[39] |= 0x10;
  if (Bit(ext2, 22)) d[39] |= 0x08;

  d[40] = 0xFF;
  d[41] = 29;
  d[42] = FilterByte(w);
  d[43] = 0xFF;
  // Bits are per channel here, hence the factor: 2550 pixels of 8 bits in three channels make 7650
  // bytes. The division drops an unfinished byte, so a one-bit line of 1730 pixels counts 216.
  const std::uint32_t bytes_per_line = w.PixelNum * static_cast<std::uint32_t>(bits) * Channels(w.ScanMode) / 8;
  Put16(d, 45, bytes_per_line);
  const std::uint32_t lines = DescriptorLineCount(w, IsFeatureSupported(feature::kNoDuplexDoubling));
  Put16(d, 47, lines);
  if (method == 2 || method == 3) d[49] |= 0x80;
  bool speed_bit = true;
  // The gamma format is asked first, so on such models the preview feature has no say. With
  // neither condition the bit stays set.
  if (Inquiry().Byte(inquiry_byte::kGammaFormat) == kGammaFormatWordPacked) {
    speed_bit = GetSpeedModeFlag() == 1;
  } else if (IsFeatureSupported(feature::kPreviewSpeedBit)) {
    speed_bit = Bit(ext, 14);
  }
  if (speed_bit) d[49] |= 0x10;
  const bool method3 = method == 3;
  Put16(d, 51, 100);
  Put16(d, 53, method3 ? 200 : 100);
  Put16(d, 55, method3 ? 400 : 100);

  if (Bit(ext, 8)) d[57] |= 0x01;
  if (Bit(ext, 7)) d[57] |= 0x02;
  if (adf_batch && (continuous_batch || (IsFeatureSupported(feature::kEopMarkShiftContinuous) && ContinuousFeed()))) {
    d[57] |= 0x04;
  }
  if (method == 5 || method == 12) d[57] |= 0x08;
  if (method == 4 || method == 13) d[57] |= 0x10;
  if (Bit(ext, 10)) d[57] |= 0x40;
  if (adf_batch) d[57] |= 0x80;
  // The third byte of the two counts whose low halves went to 45 and 47. A line of 70000 bytes is
  // 0x011170: 0x1170 there and 0x01 here.
  d[59] = static_cast<std::uint8_t>(bytes_per_line >> 16);
  d[60] = static_cast<std::uint8_t>(lines >> 16);
  d[61] = w.byBackgroundLines;
  d[62] = w.byPagesThisJob;
  // These methods send half the page count, rounded up, so 5 pages become 3. A count of 0 keeps
  // its value from the line above.
  if ((method == 4 || method == 13) && w.byPagesThisJob != 0) d[62] = static_cast<std::uint8_t>((w.byPagesThisJob + 1u) / 2);

  if (method >= 11 && method <= 13) d[63] |= 0x40;
  // Both branches set the same bit; the second lets ext bit 5 ask for it when the continuous batch
  // does not.
  if (continuous_batch && IsFeatureSupported(feature::kContinuousBatch)) {
    d[63] |= 0x20;
  } else if (Bit(ext, 5) && !IsFeatureSupported(feature::kNoExtParam5)) {
    d[63] |= 0x20;
  }
  // Continue-on-multifeed wins over stop-on-multifeed.
  if (Bit(ext, 3) && !Bit(ext, 10)) d[63] |= 0x08;
  if (Bit(ext, 4)) d[63] |= 0x10;
  if (Bit(ext, 2)) d[63] |= 0x04;
  if (Bit(ext, 1)) d[63] |= 0x02;
  d[64] = w.UltraSonicIntension;
  if (w.ScanMode >= 7 && w.ScanMode <= 11) d[65] = w.CompressionArgument;
  // The mask keeps the style to two bits, so a larger value cannot spill into the flags added
  // next.
  d[70] = static_cast<std::uint8_t>(w.IntelligentMultiFeedStyle & 0x03);
  if (Bit(ext2, 28)) d[70] |= 0x20;
  // Bit 27 has two effects that go together: it adds 0x80 here and keeps 0x80 out of byte 39
  // above.
  if (Bit(ext2, 29)) d[70] |= Bit(ext2, 27) ? 0xC0 : 0x40;
  DebugPrint(kLogLevelCalls, "<= CScanner::GetWindowDescriptor");
  return d;
}

}  // namespace oem

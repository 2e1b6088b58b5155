// CheckScanParameter: mode and depth, method, resolution, boundaries, line
// count, duplex flow, multifeed options, colour filter and scan area.
#include "oemdriver/driver/check_scan_parameter.h"

#include <algorithm>

namespace oem {

namespace {

namespace ib = inquiry_byte;

// One text serves three refusals: a device that gives no depth flags, a colour depth that does not
// split over three channels, and a depth whose flag is clear.
constexpr const char* kBadDepth = "Device does not support this scan mode or bit per pixel.";

// Bits of INQUIRY byte 61 by bits per channel.
std::optional<std::uint8_t> DepthFlag(std::uint32_t bits) {
  // A depth without a flag, such as 24 bits in a gray mode, gives nothing, and CheckScanParameter
  // refuses it.
  switch (bits) {
    case 1: return 0x80;
    case 4: return 0x40;
    case 6: return 0x20;
    case 8: return 0x10;
    case 10: return 0x08;
    case 12: return 0x04;
    case 16: return 0x02;
    default: return std::nullopt;
  }
}

// One set bit of the mask is enough. The masks of methods 0 and 1 overlap, so a device reporting
// only 0x20 passes both. Methods 2 and 3 share one bit, as do 4 and 5.
bool MethodSupported(std::uint8_t method, std::uint8_t methods) {
  switch (method) {
    case 0: return (methods & 0xA0) != 0;
    case 1: return (methods & 0x70) != 0;
    case 2: case 3: return (methods & 0x08) != 0;
    case 4: case 5: return (methods & 0x04) != 0;
    default: return false;
  }
}

// Two separate ranges pass, 0 to 100 and 0x80 to 0x83. Values between them, such as 101, are
// refused.
bool JpegArgumentOk(std::uint8_t argument) { return argument <= 100 || (argument >= 0x80 && argument <= 0x83); }

// A device that names no boundary (0) takes any count.
std::uint32_t Boundary(std::uint8_t value) { return std::max<std::uint32_t>(value, 1); }

// A position or size in 1/300 inch.
std::uint32_t In300(std::uint32_t value, const ScanParameter& p) {
  // Eight units of 1/2400 inch make one of 1/300. The division rounds down, so 2407 becomes 300.
  return (p.ExtScanParam & ext_scan::kUnit2400) != 0 ? value / 8 : value;
}

}  // namespace

// The checks run in a fixed order and the first failure decides the text, so moving one changes
// which reason a caller sees. The texts are string literals, so nobody has to free them.
std::optional<const char*> CheckScanParameter(const ScanParameter& p, const InquiryData& inquiry, const CScanner& model) {
  // 1, 2. Mode and depth.
  std::uint32_t channel_bits = p.BitPerPixel;
  bool color = false;
  bool ycc = false;
  switch (p.ScanMode) {
    case 0: case 1: case 2: break;
    case 3: case 4: color = true; break;
    case 6:
      // A single model feature or inquiry bit out of these is enough to admit the mode.
      if (!(model.IsFeatureSupported(feature::kYccAbility) || model.IsFeatureSupported(feature::kYcc150) ||
            model.IsFeatureSupported(feature::kYcc200) || model.IsFeatureSupported(feature::kYcc300) ||
            model.IsFeatureSupported(feature::kYcc600) || inquiry.Bit(ib::kYcc1, 0x40) || inquiry.Bit(ib::kYcc2, 0x80))) {
        return "Not support Q7 YCC";
      }
      if (p.CompressionArgument != 0) return "Not support Q7 YCC compression argument";
      color = ycc = true;
      break;
    case 7: case 8: case 9: case 10:
      if (!inquiry.Bit(ib::kYcc2, 0x08)) return "Not support M5 JPEG";
      if (p.BitPerPixel != 24) return "Not supported BitsPerPixel for M5 JPEG(Color mode)";
      if (!JpegArgumentOk(p.CompressionArgument)) return "Not support M5 Jpeg compression argument";
      color = true;
      break;
    case 11:
      if (!inquiry.Bit(ib::kYcc2, 0x08)) return "Not support M5 JPEG";
      if (p.BitPerPixel != 8) return "Not supported BitsPerPixel for M5 JPEG(Gray mode)";
      channel_bits = 8;
      break;
    default: return "Unknown scan mode";
  }
  // The depth byte is only consulted when the device marks its flags as valid. Without that mark
  // every depth is refused, even for a known mode.
  if (!inquiry.Bit(ib::kDepthFlagsValid, 0x40)) return kBadDepth;
  if (color) {
    // Colour depths count all three channels: 24 becomes 8 per channel, while 25 is refused.
    if (p.BitPerPixel % 3 != 0) return kBadDepth;
    channel_bits = p.BitPerPixel / 3;
  }
  const auto flag = DepthFlag(channel_bits);
  // YCC at 12 bits per pixel has 4 per channel and passes whatever the depth flags say.
  const bool ycc_four = ycc && channel_bits == 4;
  // The test for a missing flag must stay first, because the flag is dereferenced right after it.
  if (!ycc_four && (!flag || (inquiry.Byte(ib::kDepths) & *flag) == 0)) return kBadDepth;

  // 3.
  if (!MethodSupported(p.ScanMethod, inquiry.Byte(ib::kMethods))) return "Device does not support this scan method";

  // 4.
  const std::uint32_t max_resolution = inquiry.Byte(ib::kMaxResolution) * 100u;
  // The byte counts hundreds: a value of 6 allows 600 and refuses 601.
  if (p.XRes > max_resolution || p.YRes > max_resolution) return "Resolution exceed device's resolution";
  if (p.XRes != p.YRes && !inquiry.Bit(ib::kOptions, 0x01)) return "Device does not support X/Y resolution different";

  // 5. Boundaries.
  std::uint32_t pixel = 1;
  // Both boundaries start at 1, so a mode without a rule of its own passes the remainder tests
  // below.
  std::uint32_t line = 1;
  // With this feature the model's fixed alignment replaces the boundaries in the inquiry data
  // altogether.
  if (model.IsFeatureSupported(feature::kTransferAlignment)) {
    switch (p.ScanMode) {
      case 0: case 1: pixel = 8; break;
      // Two 4-bit pixels fill one byte, so an odd count would end in half a byte.
      case 2: pixel = p.BitPerPixel == 4 ? 2 : 1; break;
      case 6: pixel = line = 2; break;
      default: break;
    }
  } else {
    switch (p.ScanMode) {
      case 0: pixel = Boundary(inquiry.Byte(ib::kBoundaryLineart)); break;
      case 1:
        // The device names one halftone pattern that has its own boundary. Other pattern numbers
        // use the general halftone one.
        pixel = Boundary(inquiry.Byte(p.HTPatternNo == inquiry.Byte(ib::kBoundaryPatternNo) ? ib::kBoundaryPattern
                                                                                             : ib::kBoundaryHalftone));
        break;
      case 2: pixel = Boundary(inquiry.Byte(p.BitPerPixel == 4 ? ib::kBoundaryGray4 : ib::kBoundaryGray)); break;
      case 3: case 4: pixel = Boundary(inquiry.Byte(ib::kBoundaryColor)); break;
      // YCC needs even pixel and line counts in both branches, and is the only mode that restricts
      // lines.
      case 6: pixel = line = 2; break;
      default: break;
    }
  }
  // With a boundary of 8, 2552 pixels pass and 2550 are refused, as 6 are left over.
  if (p.PixelNum % pixel != 0) return "Pixel boundary is error";

  // 6. Lines; an open length passes.
  const std::uint32_t lines = LineCount(p);
  if (lines != kOpenCount) {
    // Twice the largest count let through is 0xFFFFFFFE, which still fits in 32 bits.
    if (p.ScanMethod == scan_method::kDuplex && lines > 0x7FFFFFFF) return "Line count is too large";
    if (lines % line != 0) return "Line boundary is error";
  }

  // 7.
  const std::uint32_t duplex_type = model.GetDuplexTransferMode();
  if ((duplex_type == 4 || duplex_type == 5) && p.ScanMethod == scan_method::kDuplex) {
    if ((p.ExtScanParam & ext_scan::kContinuousScan) != 0) {
      return "Device Duplex mode in simplex flow --> Can not do duplex continuous scan";
    }
    if ((p.ExtScanParam & ext_scan::kTransferBothSides) != 0) {
      return "Device Duplex mode in simplex flow --> Can not transfer both side in duplex mode";
    }
  }

  // 8, 9.
  if ((p.ExtScanParam & ext_scan::kContinueOnMultifeed) != 0 && (p.ExtScanParam & ext_scan::kStopOnMultifeed) != 0) {
    return "Set Continue Scan and Stop Scan if multi feed. Logic Error";
  }
  // Only the low two bits of the style ask for this feature. The other bits are not looked at
  // here.
  if ((p.IntelligentMultiFeedStyle & 0x03) != 0 && !inquiry.Bit(ib::kMultifeed, 0x02)) {
    return "Firmware does not support intelligent multi feed but AP set it.";
  }

  // The colour filter selects a gamma table: none past the four known.
  if (p.ColorFilter > 4) return "Unknown color filter";
  // The area must lie within what the device scans across.
  const std::uint32_t device_width = inquiry.Word(ib::kMaxWidth);
  // A reported width of 0 skips the area check instead of refusing every window.
  if (device_width != 0) {
    // The width is in 1/300 inch, so 2550 at a resolution of 200 allows 1700 pixels.
    const std::uint64_t max_pixels = static_cast<std::uint64_t>(device_width) * p.XRes / 300;
    // The right edge may touch the limit: Left 300 with Width 2250 passes on a device 2550 wide.
    if (In300(p.Left, p) + In300(p.Width, p) > device_width || p.PixelNum > max_pixels) {
      return "Scan area exceeds device's width";
    }
  }
  return std::nullopt;
}

}  // namespace oem

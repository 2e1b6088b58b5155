// The base model's working window and stage lists: a device that scans the
// requested area itself, with one front list and software only for what the
// device cannot deliver.
#include <algorithm>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/imageproc/stage_table.h"
#include "oemdriver/model/scan_arithmetic.h"
#include "oemdriver/model/scanner.h"
#include "oemdriver/model/stage_builders.h"

namespace oem {

namespace ip = oemdriver::imageproc;

namespace {

constexpr std::uint32_t kMinimumResolution = 75;
constexpr std::uint32_t kBackgroundLinesCap = 100;
constexpr std::uint8_t kPlanarPacking = 0x40;
constexpr std::uint8_t kBackgroundOption = 0x04;
constexpr std::size_t kBackgroundOptionByte = 95;

// Callers pass the working window, so the requested mode, depth and pattern number survive in
// m_Requested. AppendModeConversion reads them there to turn the gray back into line art or
// halftone.
void MakeGray(ScanParameter& w) {
  w.ScanMode = scan_mode::kGray;
  w.BitPerPixel = 8;
  w.HTPatternNo = 0;
}

}  // namespace

// Derives m_Working and m_Geometry from m_Requested, starting afresh on each call. The steps
// depend on their order: mode and resolution changes come first, then the pixel count that follows
// from them, then the widening, and line rounding last, because it depends on the final scan mode.
// BuildImageProcessLists reads both results, so it must run afterwards.
void CScanner::AdjustScanParameter() {
  ScanParameter& w = m_Working;
  ScanGeometry& g = m_Geometry;
  w = m_Requested;
  ToUnits300(w);
  g = ScanGeometry{};
  g.TotalLines = LineCount(w);
  g.TotalLength = LengthCount(w);
  // Taken before any length is changed, so the steps below still know that the caller left the
  // length open even after a continuous scan has put in a fixed one.
  const bool open = IsOpenLength(w) || g.TotalLength == kOpenCount;
  bool changed = false;

  if (IsFeatureSupported(feature::kBackgroundLines) && Inquiry().Bit(kBackgroundOptionByte, kBackgroundOption) &&
      scan_method::IsAdf(w.ScanMethod)) {
    if (w.byBackgroundLines == 0) {
      // A colour window gets 1 here. If it is switched to YCC further down, the rounding near the
      // end makes that 2.
      w.byBackgroundLines = w.ScanMode == scan_mode::kYcc ? 2 : (w.ScanMode < scan_mode::kYcc ? 1 : 0);
      DebugPrint(kLogLevelCalls, "Reset Background Line to %d", static_cast<int>(w.byBackgroundLines));
    } else if (w.byBackgroundLines > kBackgroundLinesCap) {
      w.byBackgroundLines = kBackgroundLinesCap;
      DebugPrint(kLogLevelCalls, "Reset Background Line to %d", static_cast<int>(w.byBackgroundLines));
    }
  }
  if (w.ScanMethod == scan_method::kRearOnly && IsFeatureSupported(feature::kRearBySimplexDuplex)) {
    w.ExtScanParam |= ext_scan::kTransferBothSides;
    w.ScanMethod = scan_method::kDuplex;
    DebugPrint(kLogLevelCalls, "Device does not support rear page reset to duplex to simulate");
  }
  if (w.XRes < kMinimumResolution || w.YRes < kMinimumResolution) {
    // One low axis raises both, so 300 x 50 becomes 75 x 75. The scale stage then brings the image
    // back to the requested size. Modes below gray are scanned as gray, so that scaling works on
    // 8-bit pixels and the reduction to one bit comes after it.
    w.XRes = w.YRes = kMinimumResolution;
    g.ScalingNeeded = 1;
    changed = true;
    if (w.ScanMode < scan_mode::kGray) MakeGray(w);
  }
  const std::uint8_t patterns = Inquiry().Byte(inquiry_byte::kHalftoneCount);
  // Halftone is scanned as gray when the patterns are applied in software, or when the device
  // reports no patterns or fewer than the requested number. With 4 patterns reported, a request
  // for number 6 takes this path.
  if (w.ScanMode == scan_mode::kHalftone &&
      (IsFeatureSupported(feature::kHalftonePatternsDirect) ||
       (IsFeatureSupported(feature::kHalftoneGray) && (patterns == 0 || patterns < w.HTPatternNo)))) {
    MakeGray(w);
    changed = true;
  }
  // A gamma table needs 8-bit samples to work on, so one-bit modes are scanned as gray here too.
  if (IsFeatureSupported(feature::kSoftwareGamma) && w.ScanMode <= scan_mode::kHalftone) {
    MakeGray(w);
    changed = true;
  }
  const std::uint32_t a = GetPixelAlignment(m_Requested);
  if (changed) {
    const std::uint32_t raw = Scale(w.Width, w.XRes, 300);
    // Rounds up to the alignment, in 64 bits so that the addition cannot wrap. A width of 2400 at
    // 75 dpi gives 600 pixels, and with an alignment of 16 that becomes 608.
    const std::uint32_t p = Clamp32((static_cast<std::uint64_t>(raw) + a - 1) / a * a);
    if (g.ScalingNeeded == 0) {
      // Without a resolution change, surplus pixels are simply cut off at the right: 608 against
      // 600 adds 8 to the right cut. A count below the requested one cannot be cut to size, so it
      // turns scaling on.
      if (p < w.PixelNum) {
        g.ScalingNeeded = 1;
      } else {
        g.Front.Right += p - w.PixelNum;
      }
    }
    w.PixelNum = static_cast<std::uint16_t>(std::min<std::uint32_t>(p, 0xFFFF));
    if (!open) g.TotalLines = Scale(w.YRes, g.TotalLength, 300);
  }
  if (IsFeatureSupported(feature::kWidenWindow) && w.XRes == w.YRes) {
    const bool format = (w.ScanMode == scan_mode::kColor && w.BitPerPixel == 24) ||
                        (w.ScanMode == scan_mode::kGray && w.BitPerPixel == 8) ||
                        (w.ScanMode <= scan_mode::kHalftone && w.BitPerPixel == 1);
    const std::uint32_t x = w.XRes;
    if (format && (x == 75 || x == 150 || x == 200 || x == 300 || x == 600)) {
      // Scans one alignment unit more on both sides and records it as a cut, so the page list
      // removes it again. The left edge moves by the same distance in 1/300 inch, stopping at 0:
      // with a = 16 at 150 dpi it moves 32 units, and a left edge of 20 becomes 0.
      g.Front.Left += a;
      g.Front.Right += a;
      w.PixelNum = static_cast<std::uint16_t>(std::min<std::uint32_t>(w.PixelNum + 2 * a, 0xFFFF));
      if (w.Left != 0) w.Left = static_cast<std::uint16_t>(w.Left - std::min<std::uint32_t>(w.Left, a * 300 / x));
    }
  }
  const bool ycc = IsFeatureSupported(feature::kYccAny) || (w.YRes == 150 && IsFeatureSupported(feature::kYcc150)) ||
                   (w.YRes == 200 && IsFeatureSupported(feature::kYcc200)) ||
                   (w.YRes == 300 && IsFeatureSupported(feature::kYcc300)) ||
                   (w.YRes == 600 && IsFeatureSupported(feature::kYcc600));
  // Speed mode 0 lets the device send YCC in place of colour. The conversion at the end of the
  // stage list restores colour 24, since m_Requested still asks for it.
  if (w.ScanMode == scan_mode::kColor && ycc && GetSpeedModeFlag() == 0) {
    w.ScanMode = scan_mode::kYcc;
    w.BitPerPixel = 12;
    DebugPrint(kLogLevelCalls, "Reset Scan Mode to YCC4:2:0");
  } else if (w.ScanMode == scan_mode::kYcc && !ycc) {
    w.ScanMode = scan_mode::kColor;
    w.BitPerPixel = 24;
    DebugPrint(kLogLevelCalls, "Reset Scan mode to RGB24");
  }
  const std::uint32_t max_length = Inquiry().Word(inquiry_byte::kMaxLength);
  bool simulated = false;
  if ((IsFeatureSupported(feature::kDeviceContinuous) || IsFeatureSupported(feature::kDeviceContinuous2)) &&
      (w.ExtScanParam & ext_scan::kContinuousScan) != 0) {
    // The device is given its maximum length from the top edge, in place of the caller's length.
    w.Top = 0;
    g.TotalLength = max_length;
    g.TotalLines = Scale(max_length, w.YRes, 300);
    simulated = true;
    DebugPrint(kLogLevelCalls, "Simulate continuous scan: reset length to %d/%dLine", static_cast<int>(g.TotalLength),
               static_cast<int>(g.TotalLines));
  }
  const std::uint32_t l = GetLineAlignment();
  if (!open) {
    // Rounds up to whole alignment units and keeps the added lines in ExtraLines, so that scaling
    // can leave them out. With 1003 lines and a unit of 8, 5 lines are added, making 1008.
    const std::uint32_t rest = g.TotalLines % l;
    if (rest != 0) {
      g.TotalLines = Add(g.TotalLines, l - rest);
      g.ExtraLines += l - rest;
    }
    const std::uint8_t format = Inquiry().Byte(inquiry_byte::kGammaFormat);
    if ((format == 128 || format == 129) && !IsFeatureSupported(feature::kNoAdfLengthCorrection) && w.YRes == 600 &&
        max_length < g.TotalLength && scan_method::IsAdf(w.ScanMethod)) {
      g.TotalLength = max_length;
      // Rounds down here, since rounding up could pass the device's maximum length. A maximum of
      // 4201 is 8402 lines at 600 dpi, which becomes 8400 with a unit of 16.
      g.TotalLines = l * (Scale(max_length, w.YRes, 300) / l);
      DebugPrint(kLogLevelCalls, "ZL417 600 DPI ADF Mode adjust scan length to %d/%dLine",
                 static_cast<int>(g.TotalLength), static_cast<int>(g.TotalLines));
    }
    // YCC 4:2:0 shares its chroma between two lines, so the line count must be even. The same
    // holds for the background lines below.
    if (w.ScanMode == scan_mode::kYcc && g.TotalLines % 2 != 0) {
      g.TotalLines = Add(g.TotalLines, 1);
      g.ExtraLines += 1;
    }
  }
  if (w.ScanMode == scan_mode::kYcc && w.byBackgroundLines % 2 != 0) {
    w.byBackgroundLines = static_cast<std::uint8_t>(w.byBackgroundLines + 1);
  }
  const bool all_open = w.LineNum == 0xFFFF && w.HiWordLineNum == 0xFFFF && w.Length == 0xFFFF && w.HiWordLength == 0xFFFF;
  // A window with all four words at 0xFFFF keeps them, even when a continuous scan was simulated.
  // Another open window gets the new counts only in the simulated case.
  if (!all_open && (!open || simulated)) {
    SetLineCount(w, g.TotalLines);
    SetLengthCount(w, g.TotalLength);
  }
}

// Fills m_Front in processing order: colour pack, gamma, cut, scale, mode conversion. The entries
// point into m_Blocks, so the blocks must not be rewritten while the list is in use.
void CScanner::BuildImageProcessLists() {
  const ScanParameter& w = m_Working;
  const ScanParameter& r = m_Requested;
  const ScanGeometry& g = m_Geometry;
  StageBlocks& b = m_Blocks;
  m_Front.Clear();
  if (Inquiry().Bit(inquiry_byte::kPacking, kPlanarPacking) && w.ScanMode == scan_mode::kColor && w.BitPerPixel == 24) {
    m_Front.Append(ip::kStageZl417ColorPack, WritePixelBlock(b.pack, w.PixelNum));
  }
  if (IsFeatureSupported(feature::kSoftwareGamma)) {
    FillSoftwareGamma(b.gamma_front, b.gamma_rear, w.ScanMode, w.ColorFilter, w.PixelNum, true);
    m_Front.Append(ip::kStageSoftwareGamma, b.gamma_front);
  }
  if (g.Front.Left != 0 || g.Front.Right != 0 || g.Front.Top != 0) {
    SideCut cut = g.Front;
    // A zero tail makes WriteCutBlock use the line count passed with it.
    cut.Tail = 0;
    WriteCutBlock(b.cut_front, {w.ScanMode == scan_mode::kColor, false, w.PixelNum, cut, LineCount(w),
                                w.BitPerPixel == 1});
    m_Front.Append(ip::kStageCutImage, b.cut_front);
  }
  if (g.ScalingNeeded != 0) {
    ScaleBlock scale;
    // The cut stage has already run, so its pixels are taken off the source width. A working width
    // of 640 with 16 cut on both sides leaves 608 to scale to the requested count.
    scale.src_width = Sub(Sub(w.PixelNum, g.Front.Left), g.Front.Right);
    scale.dest_width = r.PixelNum;
    scale.color = w.ScanMode == scan_mode::kColor;
    if (g.TotalLines == kOpenCount || (r.ExtScanParam & ext_scan::kContinuousScan) != 0) {
      // The final length is not known in advance here, so the height is scaled by ratio: 50 dpi
      // requested and 75 scanned gives 50/75.
      scale.by_rate = true;
      scale.rate_numerator = r.YRes;
      scale.rate_denominator = w.YRes;
    } else {
      scale.src_length = Sub(g.TotalLines, g.ExtraLines);
      scale.dest_length = LineCount(r);
    }
    WriteScaleBlock(b.scale, scale);
    const bool nearest = (w.ExtScanParam & ext_scan::kPreview) != 0 || GetSpeedModeFlag() == 0;
    m_Front.Append(nearest ? ip::kStageNearestScale : ip::kStageBilinearScale, b.scale);
  }
  const ModeConversion conversion{w, r, Inquiry(), DeviceGammaTables(), false,
                                  IsFeatureSupported(feature::kHalftonePatternsDirect), false};
  AppendModeConversion(conversion, b, m_Front, nullptr, {});
}

// Builds the list for the background lines in m_BackgroundBlocks, so the page list's parameters
// stay untouched. The source is the full device width unless the model limits it to the window.
void CScanner::BuildBackgroundProcessLists() {
  const ScanParameter& w = m_Working;
  const ScanParameter& r = m_Requested;
  StageBlocks& b = m_BackgroundBlocks;
  m_BackgroundFront.Clear();
  const std::uint32_t a = GetPixelAlignment(w);
  const std::uint32_t width = IsFeatureSupported(feature::kBackgroundWindowWidth)
                                  ? w.PixelNum
                                  : Scale(Inquiry().Word(inquiry_byte::kMaxWidth), w.XRes, 300);
  // Rounds down, unlike the page width, so the result never exceeds the available width: 2550 with
  // an alignment of 16 gives 2544.
  const std::uint32_t aligned = a * (width / a);
  if (Inquiry().Bit(inquiry_byte::kPacking, kPlanarPacking) && w.ScanMode == scan_mode::kColor && w.BitPerPixel == 24) {
    m_BackgroundFront.Append(ip::kStageZl417ColorPack, WritePixelBlock(b.pack, aligned));
  }
  if (r.PixelNum != aligned) {
    ScaleBlock scale;
    scale.src_width = aligned;
    scale.dest_width = r.PixelNum;
    // Source and destination lengths are equal, so only the width is scaled.
    scale.src_length = scale.dest_length = w.byBackgroundLines;
    scale.color = w.ScanMode == scan_mode::kColor;
    WriteScaleBlock(b.scale, scale);
    m_BackgroundFront.Append(ip::kStageNearestScale, b.scale);
  }
  const ModeConversion conversion{w, r, Inquiry(), DeviceGammaTables(), false,
                                  IsFeatureSupported(feature::kHalftonePatternsDirect), true};
  AppendModeConversion(conversion, b, m_BackgroundFront, nullptr, {});
  bool emptied = false;
  // A pack stage with nothing after it is dropped, and the flag also keeps out the unpack below. A
  // list that was empty from the start still gets the unpack when colour 24 was requested.
  if (m_BackgroundFront.Count() == 1 && m_BackgroundFront.IdAt(0) == ip::kStageZl417ColorPack) {
    m_BackgroundFront.Clear();
    emptied = true;
  }
  if (!emptied && r.ScanMode == scan_mode::kColor && r.BitPerPixel == 24) {
    m_BackgroundFront.Append(ip::kStageBackgroundColorUnpack, WritePixelBlock(b.unpack, r.PixelNum));
  }
}

}  // namespace oem

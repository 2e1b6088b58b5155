// CVireon's working window: the device scans colour at 300 or 600 dpi across
// its full width and to its maximum length; the cuts, the scaling flag and the
// front-to-rear offset say how software gets the requested image back.
#include <algorithm>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/model/scan_arithmetic.h"
#include "oemdriver/model/scanner.h"

namespace oem {

namespace {

constexpr std::uint32_t kEngineResolution = 300;
constexpr std::uint32_t kFullWidth = 2592;
constexpr std::uint32_t kLeftMargin = 4;            // 1/300 inch
constexpr std::uint32_t kFrontToRearDistance = 135;  // 1/300 inch
// Lines at 300 dpi the device reads on past a sheet's trailing edge.
constexpr std::uint32_t kTrailingBackingLines = 8;
constexpr std::uint32_t kBackgroundLinesCap = 100;
constexpr std::uint32_t kBackgroundLinesAdded = 10;
constexpr double kFrontToRearOffset = -135.0;
constexpr double kRearOnlyOffset = 999.0;

bool YccAllowed(const CScanner& model, std::uint32_t y_res) {
  return model.IsFeatureSupported(feature::kYccAny) || (y_res == 150 && model.IsFeatureSupported(feature::kYcc150)) ||
         (y_res == 200 && model.IsFeatureSupported(feature::kYcc200)) ||
         (y_res == 300 && model.IsFeatureSupported(feature::kYcc300)) ||
         (y_res == 600 && model.IsFeatureSupported(feature::kYcc600));
}

std::uint8_t DefaultBackgroundLines(std::uint8_t mode, std::uint8_t lines) {
  if (lines != 0) return lines;
  if (mode <= 5) return 1;
  if (mode == scan_mode::kYcc || mode == scan_mode::kMode12) return 2;
  return 0;
}

}  // namespace

void CVireon::AdjustScanParameter() {
  ScanParameter& w = m_Working;
  ScanGeometry& g = m_Geometry;
  // 1. Start from the request.
  w = m_Requested;
  ToUnits300(w);
  g = ScanGeometry{};
  g.TotalLines = LineCount(w);
  g.TotalLength = LengthCount(w);
  // Open-length pages end with the paper: no length arithmetic applies to them.
  const bool open = IsOpenLength(w) || g.TotalLength == kOpenCount;
  bool changed = false;

  // 2. Background lines.
  if (IsFeatureSupported(feature::kBackgroundLines)) {
    std::uint32_t lines = DefaultBackgroundLines(w.ScanMode, w.byBackgroundLines);
    lines = std::min(lines, kBackgroundLinesCap) + kBackgroundLinesAdded;
    w.byBackgroundLines = static_cast<std::uint8_t>(lines);
    DebugPrint(kLogLevelCalls, "Reset Background Line to %d", static_cast<int>(lines));
  }
  // 3. Rear only simulated by duplex.
  if (w.ScanMethod == scan_method::kRearOnly && IsFeatureSupported(feature::kRearBySimplexDuplex)) {
    w.ExtScanParam |= ext_scan::kTransferBothSides;
    w.ScanMethod = scan_method::kDuplex;
    DebugPrint(kLogLevelCalls, "Device does not support rear page reset to duplex to simulate");
  }
  // 4. The engine scans at 300 dpi across, 300 or 600 dpi down.
  if (w.XRes > kEngineResolution) {
    w.XRes = kEngineResolution;
    w.YRes = 600;
    changed = true;
    g.ScalingNeeded = 1;
  } else if (w.XRes < kEngineResolution) {
    w.XRes = kEngineResolution;
    w.YRes = kEngineResolution;
    changed = true;
    g.ScalingNeeded = 1;
  }
  // 5, 6. Bilevel scans as gray, and with software conversion everything as colour.
  if (w.ScanMode == scan_mode::kLineart || w.ScanMode == scan_mode::kHalftone) {
    w.ScanMode = scan_mode::kGray;
    w.BitPerPixel = 8;
    w.HTPatternNo = 0;
    changed = true;
  }
  if (IsFeatureSupported(feature::kSoftwareGamma) && IsFeatureSupported(feature::kModelBuildsConversion) &&
      w.ScanMode <= scan_mode::kGray) {
    w.ScanMode = scan_mode::kColor;
    w.BitPerPixel = 24;
    w.HTPatternNo = 0;
    changed = true;
  }
  // 7.
  const std::uint32_t a = GetPixelAlignment(m_Requested);
  // 8. Pixels at the engine's resolution.
  if (changed) {
    const std::uint32_t p = Scale(w.Width, w.XRes, kEngineResolution);
    if (g.ScalingNeeded == 0) {
      if (p > w.PixelNum) {
        g.Front.Right += p - w.PixelNum;
        g.Rear.Right += p - w.PixelNum;
      } else {
        g.ScalingNeeded = 1;
      }
    }
    w.PixelNum = static_cast<std::uint16_t>(std::min<std::uint32_t>(p, 0xFFFF));
    if (!open) g.TotalLines = Scale(w.YRes, g.TotalLength, kEngineResolution);
  }
  // 9. Front-to-rear offset: the rear sensor sits 135/300 inch behind the front.
  if (w.ScanMethod == scan_method::kDuplex || w.ScanMethod == scan_method::kRearOnly) {
    const std::uint32_t d = Scale(w.YRes, kFrontToRearDistance, kEngineResolution);
    if (w.ScanMethod == scan_method::kDuplex) {
      m_FrontToRearOffset = kFrontToRearOffset;
      g.Rear.Top = Add(g.Rear.Top, d);
    } else {
      m_FrontToRearOffset = kRearOnlyOffset;
      m_FrontMirrorPending = 1;
    }
    g.Front.Top = Add(g.Front.Top, d);
    if (!open) {
      g.TotalLength = Add(g.TotalLength, kFrontToRearDistance);
      g.TotalLines = Add(g.TotalLines, g.Front.Top);
    }
  } else {
    m_FrontToRearOffset = 0.0;
  }
  // 10. Widening by one alignment unit on each side.
  if (IsFeatureSupported(feature::kWidenWindow) && w.XRes == w.YRes) {
    const bool format = (w.ScanMode == scan_mode::kColor && w.BitPerPixel == 24) ||
                        (w.ScanMode == scan_mode::kGray && w.BitPerPixel == 8) ||
                        (w.ScanMode <= scan_mode::kHalftone && w.BitPerPixel == 1);
    const std::uint32_t x = w.XRes;
    if (format && (x == 75 || x == 150 || x == 200 || x == 300 || x == 600)) {
      for (SideCut* cut : {&g.Front, &g.Rear}) {
        cut->Left += a;
        cut->Right += a;
      }
      w.PixelNum = static_cast<std::uint16_t>(std::min<std::uint32_t>(w.PixelNum + 2 * a, 0xFFFF));
      if (w.Left != 0) w.Left = static_cast<std::uint16_t>(w.Left - std::min<std::uint32_t>(w.Left, a * 300 / x));
    }
  }
  // 11. Full width, from the sensor's left edge.
  if (w.PixelNum != kFullWidth) {
    const std::uint32_t left = w.Left + kLeftMargin;
    const std::uint32_t c = Scale(w.XRes, left, kEngineResolution);
    for (SideCut* cut : {&g.Front, &g.Rear}) {
      cut->Left += c;
      // The requested area must lie on the sensor: a window reaching past
      // its right end is moved left rather than given a negative cut.
      if (cut->Left + w.PixelNum > kFullWidth) cut->Left = kFullWidth - std::min<std::uint32_t>(w.PixelNum, kFullWidth);
      cut->Right += kFullWidth - std::min<std::uint32_t>(kFullWidth, w.PixelNum + cut->Left);
      // Nor may a window wider than the sensor cut more than the line holds.
      cut->Right = std::min(cut->Right, kFullWidth - cut->Left);
    }
    const std::uint32_t t = Scale(w.YRes, w.Top + static_cast<std::uint32_t>(w.byBackgroundLines), kEngineResolution);
    g.TopOffset = t;
    g.Front.Top = Add(g.Front.Top, t);
    g.Rear.Top = Add(g.Rear.Top, t);
    w.Left = 0;
    w.Top = 0;
    w.Width = kFullWidth;
    w.PixelNum = kFullWidth;
  }
  // 12. YCC 4:2:0 where the model may use it.
  const bool ycc = YccAllowed(*this, w.YRes);
  if (w.ScanMode == scan_mode::kColor && ycc && GetSpeedModeFlag() == 0) {
    w.ScanMode = scan_mode::kYcc;
    w.BitPerPixel = 12;
    DebugPrint(kLogLevelCalls, "Reset Scan Mode to YCC4:2:0");
  } else if (w.ScanMode == scan_mode::kYcc && !ycc) {
    w.ScanMode = scan_mode::kColor;
    w.BitPerPixel = 24;
    DebugPrint(kLogLevelCalls, "Reset Scan mode to RGB24");
  }
  // 13, 14. Length: the device scans to its maximum and software cuts the tail.
  const std::uint32_t max_length = Inquiry().Word(inquiry_byte::kMaxLength);
  const char* simulated = nullptr;
  if ((IsFeatureSupported(feature::kDeviceContinuous) || IsFeatureSupported(feature::kDeviceContinuous2)) &&
      (w.ExtScanParam & ext_scan::kContinuousScan) != 0) {
    w.Top = 0;
    simulated = "Simulate continuous scan: reset length to %d/%dLine";
  } else if (!open) {
    const std::uint32_t length = LengthCount(w);
    g.Front.Tail = Add(g.Front.Tail, Add(Scale(length, w.YRes, kEngineResolution), g.Front.Top));
    g.Rear.Tail = Add(g.Rear.Tail, Add(Scale(w.YRes, length, kEngineResolution), g.Rear.Top));
    // A fed sheet ends with the backing the device reads past its trailing
    // edge; the cuts leave it out before the lines are scaled, so a side is
    // as long as its sheet at every resolution.
    if (scan_method::IsAdf(w.ScanMethod)) g.TrailingLines = Scale(w.YRes, kTrailingBackingLines, kEngineResolution);
    // The scan reaches past both tail cuts by those lines and one more: a
    // sheet as long as the window ends inside the scan (the device reports
    // its end), a longer one fills it.
    const std::uint32_t reach = Add(std::max(g.Front.Tail, g.Rear.Tail), g.TrailingLines + (g.TrailingLines != 0));
    if (length < max_length && reach <= Scale(w.YRes, max_length, kEngineResolution)) {
      simulated = "Simulate maximum size scan: reset length to %d/%d Line";
    } else if (const std::uint32_t tail = reach; tail > g.TotalLines) {
      // A sheet as long as the device's longest still has the backing lines
      // and the top offset above it: the scan reaches both tail cuts, or the
      // sheet's foot would be cut off without a word.
      g.TotalLines = tail;
      const std::uint64_t y_res = std::max<std::uint32_t>(w.YRes, 1);
      g.TotalLength = std::max(g.TotalLength, Clamp32((std::uint64_t{tail} * kEngineResolution + y_res - 1) / y_res));
    }
  }
  if (simulated != nullptr) {
    g.TotalLength = max_length;
    g.TotalLines = Scale(w.YRes, max_length, kEngineResolution);
    DebugPrint(kLogLevelCalls, simulated, static_cast<int>(g.TotalLength), static_cast<int>(g.TotalLines));
  }
  // 15, 16. Line alignment; YCC needs even counts.
  if (!open) {
    const std::uint32_t l = GetLineAlignment();
    const std::uint32_t rest = g.TotalLines % l;
    if (rest != 0) {
      g.TotalLines = Add(g.TotalLines, l - rest);
      g.ExtraLines += l - rest;
    }
    if ((w.ScanMode == scan_mode::kYcc || w.ScanMode == scan_mode::kMode12) && g.TotalLines % 2 != 0) {
      g.TotalLines = Add(g.TotalLines, 1);
      g.ExtraLines += 1;
    }
  }
  if ((w.ScanMode == scan_mode::kYcc || w.ScanMode == scan_mode::kMode12) && w.byBackgroundLines % 2 != 0) {
    w.byBackgroundLines = static_cast<std::uint8_t>(w.byBackgroundLines + 1);
  }
  // 17. An open window keeps its counts.
  const bool all_open = w.LineNum == 0xFFFF && w.HiWordLineNum == 0xFFFF && w.Length == 0xFFFF && w.HiWordLength == 0xFFFF;
  if (!all_open && (!open || simulated != nullptr)) {
    SetLineCount(w, g.TotalLines);
    SetLengthCount(w, g.TotalLength);
  }
}

}  // namespace oem

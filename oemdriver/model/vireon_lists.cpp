// CVireon's stage lists: what turns the full-width colour scan back into the
// requested image, per side, and the background raster's lists.
#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/imageproc/stage_table.h"
#include "oemdriver/model/scan_arithmetic.h"
#include "oemdriver/model/scanner.h"
#include "oemdriver/model/stage_builders.h"

namespace oem {

namespace ip = oemdriver::imageproc;

namespace {

// Builds the ordered lists of processing stages for the page image and for the background raster,
// one list per side. Each step tests the working and requested windows, fills a parameter block
// and appends a stage that refers to it. The order of the steps is a contract: pixels are at the
// working width until scaling, at the requested width after it, and stay in the working mode until
// the final conversion. Both builders start from empty lists, and each keeps its blocks in its own
// member, so neither overwrites the other's parameters.
constexpr std::uint8_t kPlanarPacking = 0x40;

bool IsColor24(const ScanParameter& w) { return w.ScanMode == scan_mode::kColor && w.BitPerPixel == 24; }

std::uint32_t BytesPerPixel(std::uint8_t mode) {
  return mode == scan_mode::kColor3 || mode == scan_mode::kColor || mode == scan_mode::kYcc ||
                 scan_mode::IsJpegColor(mode) || mode == scan_mode::kMode12
             ? 3
             : 1;
}

}  // namespace

void CVireon::BuildImageProcessLists() {
  const ScanParameter& w = m_Working;
  const ScanParameter& r = m_Requested;
  const ScanGeometry& g = m_Geometry;
  StageBlocks& b = m_Blocks;
  // 1.
  m_Front.Clear();
  // The steps below only add stages, so a second build without these clears would run every stage
  // twice.
  m_Rear.Clear();
  // 2. Planar sensor data is packed first.
  if (Inquiry().Bit(inquiry_byte::kPacking, kPlanarPacking) && IsColor24(w)) {
    AppendBoth(m_Front, &m_Rear, ip::kStageZl417ColorPack, WritePixelBlock(b.pack, w.PixelNum));
  }
  // 3. Software gamma on the scanned data.
  const bool model_converts = IsFeatureSupported(feature::kModelBuildsConversion);
  // Where the model builds its own conversion, gamma runs this early only if mode and depth stay
  // the same. Otherwise the data is about to change mode, and the tables for the requested mode
  // are handed to step 8 instead.
  if (IsFeatureSupported(feature::kSoftwareGamma) &&
      (!model_converts || (w.ScanMode == r.ScanMode && w.BitPerPixel == r.BitPerPixel))) {
    FillSoftwareGamma(b.gamma_front, b.gamma_rear, w.ScanMode, w.ColorFilter, w.PixelNum, false);
    m_Front.Append(ip::kStageSoftwareGamma, b.gamma_front);
    m_Rear.Append(ip::kStageSoftwareGamma, b.gamma_rear);
  }
  // 4, 5. Cuts. In duplex the front sensor meets the sheet first: its
  // lines pass a ring that holds them back by the front-to-rear distance,
  // so both sides leave in step. The ring starts after the background and
  // top lines (the top offset), which the front shows before the paper.
  const bool one_bit = w.BitPerPixel == 1;
  if (g.Front.Any()) {
    // The second field is set for one side only: a negative offset sets it for the front, zero or
    // a positive one for the rear.
    WriteCutBlock(b.cut_front, {w.ScanMode == scan_mode::kColor, m_FrontToRearOffset < 0, w.PixelNum, g.Front,
                                LineCount(w), one_bit, g.TopOffset, g.TrailingLines});
    // A Tail of 0 means no cut at the bottom, so the log shows the window's line count in its
    // place.
    DebugPrint(kLogLevelCalls, "ParamCutImageFront.dwCutTop %d, ParamCutImageFront.dwCutTail %d",
               static_cast<int>(g.Front.Top), static_cast<int>(g.Front.Tail != 0 ? g.Front.Tail : LineCount(w)));
    m_Front.Append(ip::kStageCutImage, b.cut_front);
  }
  if (g.Rear.Any()) {
    WriteCutBlock(b.cut_rear, {w.ScanMode == scan_mode::kColor, m_FrontToRearOffset >= 0, w.PixelNum, g.Rear,
                               LineCount(w), one_bit, g.TopOffset, g.TrailingLines});
    m_Rear.Append(ip::kStageCutImage, b.cut_rear);
  }
  // 6. Scaling to the requested resolution.
  if (g.ScalingNeeded != 0) {
    ScaleBlock scale;
    // One scale block serves both sides, so the front's cuts set the source width for the rear
    // too. With PixelNum 5200, Left 40 and Right 60 the source is 5100 pixels.
    scale.src_width = Sub(Sub(w.PixelNum, g.Front.Left), g.Front.Right);
    scale.dest_width = r.PixelNum;
    scale.color = w.ScanMode == scan_mode::kColor;
    if (IsOpenLength(r) || (r.ExtScanParam & ext_scan::kContinuousScan) != 0) {
      // With an open or continuous length there is no final line count to scale to, so the ratio
      // of the resolutions is given: 200 out of 300 keeps two lines of three.
      scale.by_rate = true;
      scale.rate_numerator = r.YRes;
      scale.rate_denominator = w.YRes;
    } else {
      // The source height has to be what the cut stage leaves: Tail 3400 and Top 100 give 3300
      // lines. Without a tail cut it is the total less the extra lines.
      scale.src_length = g.Front.Tail != 0 ? Sub(g.Front.Tail, g.Front.Top) : Sub(g.TotalLines, g.ExtraLines);
      scale.dest_length = LineCount(r);
    }
    WriteScaleBlock(b.scale, scale);
    const bool nearest = (w.ExtScanParam & ext_scan::kPreview) != 0 || GetSpeedModeFlag() == 0;
    AppendBoth(m_Front, &m_Rear, nearest ? ip::kStageNearestScale : ip::kStageBilinearScale, b.scale);
  }
  // 7. Mirroring: the rear face arrives mirrored.
  if (m_RearMirroringEnabled != 0 && scan_method::IsAdf(w.ScanMethod)) {
    // Width and pixel size come from different windows on purpose: scaling has already brought the
    // lines to the requested width, but the mode is converted only in step 8.
    WriteMirrorBlock(b.mirror, r.PixelNum, BytesPerPixel(w.ScanMode));
    if (m_FrontMirrorPending != 0) {
      m_Front.Append(ip::kStageHorizontalMirror, b.mirror);
      // The front's request is used up here, so a later build leaves the front unmirrored until
      // the flag is set again. The rear's flag is not cleared.
      m_FrontMirrorPending = 0;
    }
    if (m_RearMirrorEnabled != 0) m_Rear.Append(ip::kStageHorizontalMirror, b.mirror);
  }
  // 8. Back to the requested mode.
  SecondGamma second;
  if (model_converts && IsFeatureSupported(feature::kSoftwareGamma)) {
    FillSoftwareGamma(b.gamma2_front, b.gamma2_rear, r.ScanMode, r.ColorFilter, r.PixelNum, false);
    // These point into m_Blocks, which outlives this call. Without both features `second` stays
    // empty.
    second = {&b.gamma2_front, &b.gamma2_rear};
  }
  const ModeConversion conversion{w, r, Inquiry(), DeviceGammaTables(), model_converts,
                                  IsFeatureSupported(feature::kHalftonePatternsDirect), false};
  AppendModeConversion(conversion, b, m_Front, &m_Rear, second);
  // 9. A duplex rear side goes through the pipeline too.
  if (!m_Front.Empty() && m_Rear.Empty() && w.ScanMethod == scan_method::kDuplex) {
    // The rear can end up empty while the front has work, for example when only the front has a
    // cut and nothing is scaled or converted. A stage that changes nothing fills the gap.
    m_Rear.Append(ip::kStageNoProcessing, WritePixelBlock(b.padding, w.PixelNum));
  }
}

void CVireon::BuildBackgroundProcessLists() {
  const ScanParameter& w = m_Working;
  const ScanParameter& r = m_Requested;
  StageBlocks& b = m_BackgroundBlocks;
  m_BackgroundFront.Clear();
  m_BackgroundRear.Clear();
  // 1. The background raster's width.
  const std::uint32_t a = GetPixelAlignment(w);
  // Without the feature the width comes from the inquiry data, counted at 300 dpi and brought to
  // the scan resolution: 2592 at 200 dpi becomes 1728.
  const std::uint32_t width = IsFeatureSupported(feature::kBackgroundWindowWidth)
                                  ? w.PixelNum
                                  : Scale(Inquiry().Word(inquiry_byte::kMaxWidth), w.XRes, 300);
  // Rounds down to a whole multiple of the alignment, which must not be zero: 1735 with an
  // alignment of 16 gives 1728. The stages below use this width, not PixelNum.
  const std::uint32_t aligned = a * (width / a);
  // 2.
  if (Inquiry().Bit(inquiry_byte::kPacking, kPlanarPacking) && IsColor24(w)) {
    AppendBoth(m_BackgroundFront, &m_BackgroundRear, ip::kStageZl417ColorPack, WritePixelBlock(b.pack, aligned));
  }
  // 3. Nearest scaling to the requested width.
  if (r.PixelNum != aligned) {
    ScaleBlock scale;
    scale.src_width = aligned;
    scale.dest_width = r.PixelNum;
    // Only the width changes; the number of background lines is the same on both sides of the
    // stage.
    scale.src_length = scale.dest_length = w.byBackgroundLines;
    scale.color = w.ScanMode == scan_mode::kColor;
    WriteScaleBlock(b.scale, scale);
    AppendBoth(m_BackgroundFront, &m_BackgroundRear, ip::kStageNearestScale, b.scale);
  }
  // 4.
  const ModeConversion conversion{w, r, Inquiry(), DeviceGammaTables(), IsFeatureSupported(feature::kModelBuildsConversion),
                                  IsFeatureSupported(feature::kHalftonePatternsDirect), true};
  AppendModeConversion(conversion, b, m_BackgroundFront, &m_BackgroundRear, {});
  // 5.
  if (m_BackgroundFront.Count() == 1 && m_BackgroundFront.IdAt(0) == ip::kStageZl417ColorPack) {
    // Packing alone is pointless when no later stage uses the packed data, so it is dropped. This
    // has to come before the unpack stage is added, or the count would no longer be 1.
    m_BackgroundFront.Clear();
    m_BackgroundRear.Clear();
  }
  if (IsColor24(r)) {
    AppendBoth(m_BackgroundFront, &m_BackgroundRear, ip::kStageBackgroundColorUnpack, WritePixelBlock(b.unpack, r.PixelNum));
  }
}

}  // namespace oem

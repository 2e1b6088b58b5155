// Filling the parameter blocks of the stages a model puts in its lists, and
// the mode conversion both the page and the background lists end with.
#include "oemdriver/model/stage_blocks.h"

#include <algorithm>

#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stage_table.h"
#include "oemdriver/model/stage_builders.h"

namespace oem {

namespace ip = oemdriver::imageproc;

namespace {
constexpr std::uint8_t kLineartThreshold = 128;
constexpr std::uint32_t kMaxHalftoneTable = 15;
constexpr std::uint32_t kPatternLimitDirect = 5;
// Exclusive bound: pattern numbers 1 to 9 can pass.
constexpr std::uint32_t kPatternLimit = 10;
}  // namespace

// Clears the block first so that no bytes of an earlier build remain, and returns it so that the
// call can stand inside Append. The block must outlive the list entry that points to it.
const StageBlock& WritePixelBlock(StageBlock& block, std::uint32_t pixels) {
  block.Clear();
  ip::PixelParams{pixels}.Write(block.data());
  return block;
}

const StageBlock& WriteCutBlock(StageBlock& block, const CutBlock& cut) {
  ip::CutImageParams p;
  p.blColor = cut.color ? 1 : 0;
  p.blDelayCutTop = cut.delay_top ? 1 : 0;
  // One-bit lines are cut in whole bytes, so the pixel values are divided by 8: 2480 pixels become
  // 310 and a left cut of 16 becomes 2. Remainders are dropped, so cuts should be multiples of 8.
  const std::uint32_t divisor = cut.one_bit ? 8 : 1;
  p.Pixel = cut.pixels / divisor;
  p.dwCutLeft = cut.cut.Left / divisor;
  p.dwCutRight = cut.cut.Right / divisor;
  p.dwCutTop = cut.cut.Top;
  p.dwCutTail = cut.cut.Tail != 0 ? cut.cut.Tail : cut.lines;
  p.SkipLines = cut.delay_top ? cut.skip : 0;
  if (cut.hold != 0) {
    // Held lines wait in the ring: it starts where the lines it keeps start,
    // and each of them leaves `hold` lines later than it would.
    p.SkipLines = cut.delay_top ? std::min(cut.skip, p.dwCutTop) : p.dwCutTop;
    // SkipLines has to be taken before the top is raised. With top 10, tail 1000, hold 4 and no
    // delayed top, the block gets skip 10, top 14 and tail 1004.
    p.blDelayCutTop = 1;
    p.dwCutTop += cut.hold;
    p.dwCutTail += cut.hold;
  }
  block.Clear();
  p.Write(block.data());
  return block;
}

// Both the lengths and the ratio are written; blYByRate tells the stage which of them sets the
// height.
const StageBlock& WriteScaleBlock(StageBlock& block, const ScaleBlock& scale) {
  ip::ScaleParams p;
  p.dwSrcWidth = scale.src_width;
  p.dwSrcLength = scale.src_length;
  p.dwDestWidth = scale.dest_width;
  p.dwDestLength = scale.dest_length;
  p.YRateNumerator = scale.rate_numerator;
  p.YRateDenominator = scale.rate_denominator;
  p.blColor = scale.color ? 1 : 0;
  p.blYByRate = scale.by_rate ? 1 : 0;
  block.Clear();
  p.Write(block.data());
  return block;
}

const StageBlock& WriteMirrorBlock(StageBlock& block, std::uint32_t pixels, std::uint32_t channels) {
  block.Clear();
  ip::MirrorParams{pixels, channels}.Write(block.data());
  return block;
}

// Both lists point to the same block, so the two sides share one set of parameters. A null rear
// means that there is only a front list.
void AppendBoth(StageList& front, StageList* rear, std::uint32_t stage, const StageBlock& block) {
  front.Append(stage, block);
  if (rear != nullptr) rear->Append(stage, block);
}

// Appends the stages that lead from the working format to the requested one. The locals mode and
// bits follow the data after each step, so steps can chain: YCC 12 asked for as line art goes
// through colour 24 and gray 8 to one bit. Widths come from the requested window, because cutting
// and scaling have been done by then.
void AppendModeConversion(const ModeConversion& c, StageBlocks& blocks, StageList& front, StageList* rear,
                          const SecondGamma& second_gamma) {
  const ScanParameter& r = c.requested;
  const std::uint32_t pixels = r.PixelNum;
  auto mode_of = [&](std::uint8_t mode) -> std::uint8_t {
    if (!c.jpeg_as_plain) return mode;
    if (scan_mode::IsJpegColor(mode)) return scan_mode::kColor;
    if (mode == scan_mode::kJpegGray) return scan_mode::kGray;
    return mode;
  };
  std::uint8_t mode = mode_of(c.working.ScanMode);
  std::uint8_t bits = c.working.BitPerPixel;
  const std::uint8_t requested_mode = mode_of(r.ScanMode);
  // Either match ends the work, and the second gamma is then not appended either.
  if (mode == requested_mode || bits == r.BitPerPixel) return;

  // a, b: the device's YCC back to colour 24.
  const bool no_compression = c.working.CompressionArgument == 0;
  if (((mode == scan_mode::kYcc && bits == 12) || (mode == scan_mode::kMode12 && bits == 16)) && no_compression) {
    const bool q7 = mode == scan_mode::kYcc;
    ip::YccParams p;
    p.Pixel = pixels;
    p.fYCCRPart = kYccRPart;
    p.fYCCGPart = kYccGPart;
    p.fYCCBPart = kYccBPart;
    // The 12-bit form carries the device gamma tables in its block and applies them during
    // conversion; the 16-bit form does neither.
    p.blApplyGamma = q7 ? 1 : 0;
    if (q7) {
      p.Unused = c.device_gamma[0];
      p.Red = c.device_gamma[1];
      p.Green = c.device_gamma[2];
      p.Blue = c.device_gamma[3];
    }
    blocks.ycc_to_color.Clear();
    p.Write(blocks.ycc_to_color.data());
    AppendBoth(front, rear, q7 ? ip::kStageQ7YccToColor24 : ip::kStageTansyYcc422ToC24, blocks.ycc_to_color);
    // From here on the data counts as colour 24, so the next step can take it further.
    mode = scan_mode::kColor;
    bits = 24;
  }
  // c: colour 24 to what was asked.
  if (mode == scan_mode::kColor && bits == 24) {
    if (requested_mode == scan_mode::kColor || r.BitPerPixel == 24) {
      // Colour was asked: nothing to convert.
    } else if (requested_mode == scan_mode::kYcc && r.BitPerPixel == 12 && r.CompressionArgument == 0) {
      ip::YccParams p;
      p.Pixel = pixels;
      p.fYCCRPart = kYccRPart;
      p.fYCCGPart = kYccGPart;
      p.fYCCBPart = kYccBPart;
      blocks.color_to_ycc.Clear();
      p.WriteEncode(blocks.color_to_ycc.data());
      AppendBoth(front, rear, ip::kStageColor24ToQ7Ycc, blocks.color_to_ycc);
      mode = scan_mode::kYcc;
    } else {
      // Targets other than 16-bit gray go through 8-bit gray, including the one-bit modes that the
      // last step finishes.
      const bool gray16 = requested_mode == scan_mode::kGray && r.BitPerPixel == 16;
      ip::ColorToGrayParams p;
      p.Pixel = pixels;
      p.CofficientR = kLuminanceR;
      p.CofficientG = kLuminanceG;
      p.CofficientB = kLuminanceB;
      p.ColorFilter = r.ColorFilter;
      // A filter of 1 to 3 replaces the luminance weights with a single channel: filter 2 gives 0,
      // 1, 0, so gray is taken from green alone. Gray 16 keeps the luminance weights.
      if (!gray16 && c.filter_channels && r.ColorFilter >= 1 && r.ColorFilter <= 3) {
        p.CofficientR = r.ColorFilter == 1 ? 1.0 : 0.0;
        p.CofficientG = r.ColorFilter == 2 ? 1.0 : 0.0;
        p.CofficientB = r.ColorFilter == 3 ? 1.0 : 0.0;
      }
      blocks.color_convert.Clear();
      p.Write(blocks.color_convert.data());
      AppendBoth(front, rear, gray16 ? ip::kStageColor24ToGray16 : ip::kStageColor24ToGray8, blocks.color_convert);
      mode = scan_mode::kGray;
      bits = gray16 ? 16 : 8;
    }
  }
  // d: the requested mode's software gamma, after the conversion.
  if (second_gamma.front != nullptr) {
    // Runs before the reduction to one bit, so threshold and halftone see the corrected gray. A
    // caller that passes a rear list and a front block must also supply the rear block, which is
    // dereferenced unchecked.
    front.Append(ip::kStageSoftwareGamma, *second_gamma.front);
    if (rear != nullptr) rear->Append(ip::kStageSoftwareGamma, *second_gamma.rear);
  }
  // e: gray 8 to line art or halftone.
  if (mode == scan_mode::kGray && bits == 8 && r.BitPerPixel == 1) {
    if (requested_mode == scan_mode::kLineart) {
      blocks.bilevel.Clear();
      ip::LineartParams{pixels, kLineartThreshold}.Write(blocks.bilevel.data());
      AppendBoth(front, rear, ip::kStageGray8ToLineart, blocks.bilevel);
    } else if (requested_mode == scan_mode::kHalftone) {
      const std::uint32_t m = r.HTPatternNo;
      const std::uint32_t limit = c.patterns_direct ? kPatternLimitDirect : c.inquiry.Byte(inquiry_byte::kHalftoneCount);
      blocks.bilevel.Clear();
      // Pattern 0, or a number above the limit, falls through to error diffusion.
      if (m != 0 && m <= limit && m < kPatternLimit) {
        std::uint32_t index = m - 1;
        if (!c.patterns_direct) {
          // The inquiry record maps the pattern number to a table number counted from 1: a byte of
          // 7 gives index 6. A byte of 0 wraps to 255 in the cast, exceeds 15 and so selects table
          // 0.
          index = static_cast<std::uint8_t>(c.inquiry.Byte(inquiry_byte::kBoundaryPatternNo + m) - 1);
          if (index > kMaxHalftoneTable) index = 0;
        }
        ip::HalftoneParams p;
        p.Pixel = pixels;
        p.bTableIndex = static_cast<std::uint8_t>(index);
        p.Write(blocks.bilevel.data());
        AppendBoth(front, rear, ip::kStageGray8ToHalftone, blocks.bilevel);
      } else {
        ip::PixelParams{pixels}.Write(blocks.bilevel.data());
        AppendBoth(front, rear, ip::kStageGray8ToErrorDiffusion, blocks.bilevel);
      }
    }
  }
}

}  // namespace oem

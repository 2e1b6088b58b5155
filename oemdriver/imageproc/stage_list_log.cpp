// Logging a stage list by the fields of each stage's parameter record.
#include "oemdriver/imageproc/stage_list_log.h"

#include <cstdio>

#include "oemdriver/imageproc/imageproc_log.h"
#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stage_table.h"

namespace oemdriver::imageproc {

namespace {

void Field(std::uint32_t level, const char* name, std::uint32_t value) {
  ImageProcLog(level, "-> %s : %d", name, static_cast<int>(value));
}
// Rounds to three decimals for the log only: a weight of 0.2126 shows as 0.213.
void Part(std::uint32_t level, const char* name, double value) { ImageProcLog(level, "-> %s : %.3f", name, value); }

void LogColorToGray(std::uint32_t level, const std::uint8_t* b) {
  const ColorToGrayParams p = ColorToGrayParams::Read(b);
  Field(level, "Pixel", p.Pixel);
  Part(level, "CofficientR", p.CofficientR);
  Part(level, "CofficientG", p.CofficientG);
  Part(level, "CofficientB", p.CofficientB);
  Field(level, "ColorFilter", p.ColorFilter);
}

// ReadEncode touches only the first 32 bytes. The gamma flag is byte 32, just past the short block
// of stage 17, so with_gamma must be false for that stage. The tables are not printed.
void LogYcc(std::uint32_t level, const std::uint8_t* b, bool with_gamma) {
  const YccParams p = YccParams::ReadEncode(b);
  Field(level, "Pixel", p.Pixel);
  Part(level, "fYCCRPart", p.fYCCRPart);
  Part(level, "fYCCGPart", p.fYCCGPart);
  Part(level, "fYCCBPart", p.fYCCBPart);
  if (with_gamma) Field(level, "blApplyGamma", b[32]);
}

void LogScale(std::uint32_t level, const std::uint8_t* b) {
  const ScaleParams p = ScaleParams::Read(b);
  Field(level, "dwSrcWidth", p.dwSrcWidth);
  Field(level, "dwSrcLength", p.dwSrcLength);
  Field(level, "dwDestWidth", p.dwDestWidth);
  Field(level, "dwDestLength", p.dwDestLength);
  // Printed as two integers and never divided, so a zero denominator does no harm here: 300 and
  // 600 give "300/600".
  ImageProcLog(level, "-> dwYRateFraction : %d/%d", static_cast<int>(p.YRateNumerator),
               static_cast<int>(p.YRateDenominator));
  Field(level, "blColor", p.blColor);
  Field(level, "blYByRate", p.blYByRate);
}

void LogQxPack(std::uint32_t level, const std::uint8_t* b) {
  const QxCisPackParams p = QxCisPackParams::Read(b);
  Field(level, "dwPixelsPerSection", p.dwPixelsPerSection);
  Field(level, "dwBytesPerPixel", p.dwBytesPerPixel);
  Field(level, "dwLeft", p.dwLeft);
  Field(level, "dwPixels", p.dwPixels);
  Field(level, "blReverse", p.blReverse);
  Field(level, "blNotReorderSection", p.blNotReorderSection);
  Field(level, "blNotCutUnUsedPixels", p.blNotCutUnUsedPixels);
  // The longest name built here, "bCutSection3Right", needs 18 bytes with its terminator.
  char name[32];
  for (int k = 0; k < 4; ++k) {
    std::snprintf(name, sizeof name, "bSectionOrder[%d]", k);
    Field(level, name, p.bSectionOrder[k]);
  }
  for (int k = 0; k < 4; ++k) {
    std::snprintf(name, sizeof name, "bCutSection%dLeft", k);
    // Left and right cuts alternate, so section 2 takes elements 4 and 5.
    Field(level, name, p.bCutSection[2 * k]);
    std::snprintf(name, sizeof name, "bCutSection%dRight", k);
    Field(level, name, p.bCutSection[2 * k + 1]);
  }
}

// The block's length is not passed in, so b must be non-null and hold at least the bytes that the
// case for id reads. An id listed under the wrong case would be read past its end or at the wrong
// offsets.
void LogParameters(std::uint32_t level, std::uint32_t id, const std::uint8_t* b) {
  using param_io::Load;
  switch (id) {
    case 2: case 3: case 5: case 6:
      return LogColorToGray(level, b);
    case 13:
      Field(level, "Pixel", Load<std::uint32_t>(b, 0));
      return Field(level, "bThreshold", b[4]);
    // Read copies the 64 matrix bytes as well, but they are left out of the log.
    case 14: {
      const HalftoneParams p = HalftoneParams::Read(b);
      Field(level, "Pixel", p.Pixel);
      Field(level, "blCustomHalftoneTable", p.blCustomHalftoneTable);
      return Field(level, "bTableIndex", p.bTableIndex);
    }
    case 16: case 29:
      return LogYcc(level, b, true);
    case 17:
      return LogYcc(level, b, false);
    case 19: case 20: case 21:
      return LogScale(level, b);
    // This record starts with its two flags and keeps Pixel at offset 4, so the default case would
    // print the flags as a pixel count. SkipLines is read but not printed.
    case 22: {
      const CutImageParams p = CutImageParams::Read(b);
      Field(level, "Pixel", p.Pixel);
      Field(level, "blColor", p.blColor);
      Field(level, "blDelayCutTop", p.blDelayCutTop);
      Field(level, "dwCutLeft", p.dwCutLeft);
      Field(level, "dwCutRight", p.dwCutRight);
      Field(level, "dwCutTop", p.dwCutTop);
      return Field(level, "dwCutTail", p.dwCutTail);
    }
    case 23: {
      const LineDifferenceParams p = LineDifferenceParams::Read(b);
      Field(level, "Pixel", p.Pixel);
      Field(level, "dwSkipLines[0]", p.dwSkipLines[0]);
      Field(level, "dwSkipLines[1]", p.dwSkipLines[1]);
      return Field(level, "dwSkipLines[2]", p.dwSkipLines[2]);
    }
    case 24: case 25: case 27:
      Field(level, "Pixel", Load<std::uint32_t>(b, 0));
      return Field(level, "blColor", b[4]);
    case 28:
      // Pixel is the second word here, after BytesPerPixel, so this stage cannot use the default
      // case either. Read needs the full 1032-byte block, though one value is printed.
      return Field(level, "Pixel", SoftwareGammaParams::Read(b).Pixel);
    case 30:
      Field(level, "Pixel", Load<std::uint32_t>(b, 0));
      return Field(level, "blApplyGamma", b[4]);
    case 31: {
      const TansyCisPackParams p = TansyCisPackParams::Read(b);
      Field(level, "dwLeft", p.dwLeft);
      Field(level, "dwPixels", p.dwPixels);
      Field(level, "dwPixelSize", p.dwPixelSize);
      Field(level, "dwResolution", p.dwResolution);
      return Field(level, "blReverse", p.blReverse);
    }
    case 32:
      return LogQxPack(level, b);
    case 33: case 35: {
      const MirrorParams p = MirrorParams::Read(b);
      Field(level, "Pixel", p.Pixel);
      return Field(level, "dwBytesPerPixel", p.dwBytesPerPixel);
    }
    case 34: {
      const PaddingParams p = PaddingParams::Read(b);
      Field(level, "dwSourceBytesPerLine", p.dwSourceBytesPerLine);
      Field(level, "dwLeftPaddingBytes", p.dwLeftPaddingBytes);
      Field(level, "dwRightPaddingBytes", p.dwRightPaddingBytes);
      return Field(level, "bPaddingValue", p.bPaddingValue);
    }
    default:
      // Every other named stage carries the pixel count alone.
      return Field(level, "Pixel", Load<std::uint32_t>(b, 0));
  }
}

}  // namespace

void LogImageProcessStages(std::uint32_t level, std::uint32_t count, const ImageProcessEntry* stages) {
  if (stages == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t id = stages[i].StageId;
    // The end marker stops the dump even when count is larger, so a terminated list can be passed
    // with a generous count.
    if (id == kStageTableEnd) break;
    const char* name = StageName(id);
    ImageProcLog(level, "ImageProcess Stage %d : %s", static_cast<int>(i), name != nullptr ? name : "?");
    const auto* params = static_cast<const std::uint8_t*>(stages[i].Params);
    // Without a name the record layout is unknown, so only the "?" line appears. A null block
    // likewise gives the name line alone.
    if (name != nullptr && params != nullptr) LogParameters(level, id, params);
  }
}

}  // namespace oemdriver::imageproc

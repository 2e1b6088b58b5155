// Parameter blocks of the image stages: the byte layout a model builds and a
// stage reads, each read and written at fixed offsets.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace oemdriver::imageproc {

namespace param_io {
// Translates parameter blocks between raw bytes and structs, one field at a time, in the host's
// byte order. Each struct's Read and Write must agree on every offset, and both expect a block of
// kSize bytes, except the shorter encode forms of YccParams. Copying with memcpy lets a block
// start at any address, which the stage list relies on when it packs blocks back to back. Struct
// layout in memory plays no part, so sizes come from kSize and not from sizeof.
template <class T>
T Load(const std::uint8_t* block, std::size_t offset) {
  T value;
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}
// The argument's type sets how many bytes are written, so changing a member's type changes the
// block. Load names its type explicitly and has to be changed with it.
template <class T>
void Store(std::uint8_t* block, std::size_t offset, T value) {
  std::memcpy(block + offset, &value, sizeof value);
}
}  // namespace param_io

using GammaTable = std::array<std::uint8_t, 256>;

// Stages 4, 12, 15, 18, 26 and 0xFFFE.
struct PixelParams {
  static constexpr std::uint32_t kSize = 4;
  std::uint32_t Pixel = 0;
  static PixelParams Read(const std::uint8_t* b) { return {param_io::Load<std::uint32_t>(b, 0)}; }
  void Write(std::uint8_t* b) const { param_io::Store(b, 0, Pixel); }
};

// Stages 5 and 6.
struct ColorToGrayParams {
  // The doubles start at 8, leaving a gap after Pixel, and end at 32. The filter byte makes 33,
  // rounded up to 40, a multiple of 8.
  static constexpr std::uint32_t kSize = 40;
  std::uint32_t Pixel = 0;
  double CofficientR = 0, CofficientG = 0, CofficientB = 0;
  std::uint8_t ColorFilter = 0;  // 0 weighted, 1 red, 2 green, 3 blue
  static ColorToGrayParams Read(const std::uint8_t* b) {
    // Values fill the members in declaration order, so reordering the members without this list
    // would swap fields silently.
    return {param_io::Load<std::uint32_t>(b, 0), param_io::Load<double>(b, 8), param_io::Load<double>(b, 16),
            param_io::Load<double>(b, 24), b[32]};
  }
  // Bytes 4 to 7 and 33 to 39 are not written and keep what the buffer held. A caller that
  // compares whole blocks has to clear the buffer first.
  void Write(std::uint8_t* b) const {
    param_io::Store(b, 0, Pixel);
    param_io::Store(b, 8, CofficientR);
    param_io::Store(b, 16, CofficientG);
    param_io::Store(b, 24, CofficientB);
    b[32] = ColorFilter;
  }
};

// Stage 13.
struct LineartParams {
  // Five bytes carry data; the last three are padding that Write leaves alone.
  static constexpr std::uint32_t kSize = 8;
  std::uint32_t Pixel = 0;
  std::uint8_t bThreshold = 0;
  static LineartParams Read(const std::uint8_t* b) { return {param_io::Load<std::uint32_t>(b, 0), b[4]}; }
  void Write(std::uint8_t* b) const {
    param_io::Store(b, 0, Pixel);
    b[4] = bThreshold;
  }
};

// Stage 14.
struct HalftoneParams {
  // 4 + 1 + 1 + 64 = 70 bytes of data, rounded up to 72.
  static constexpr std::uint32_t kSize = 72;
  std::uint32_t Pixel = 0;
  std::uint8_t blCustomHalftoneTable = 0;
  std::uint8_t bTableIndex = 0;
  std::array<std::uint8_t, 64> CustomMatrix{};  // row by row
  static HalftoneParams Read(const std::uint8_t* b) {
    HalftoneParams p{param_io::Load<std::uint32_t>(b, 0), b[4], b[5], {}};
    // The matrix is copied whatever blCustomHalftoneTable says, so the block must be full length
    // even when the flag is 0.
    std::memcpy(p.CustomMatrix.data(), b + 6, 64);
    return p;
  }
  void Write(std::uint8_t* b) const {
    param_io::Store(b, 0, Pixel);
    b[4] = blCustomHalftoneTable;
    b[5] = bTableIndex;
    std::memcpy(b + 6, CustomMatrix.data(), 64);
  }
};

// Stages 16 and 29 (and 17, which uses only the first four fields).
struct YccParams {
  // 32 bytes of encode fields, the flag and four tables of 256 make 1057, rounded up to 1064, a
  // multiple of 8.
  static constexpr std::uint32_t kSize = 1064;
  // Pixel with its gap takes 8 bytes and the three doubles 24. This is the part that ReadEncode
  // and WriteEncode handle.
  static constexpr std::uint32_t kEncodeSize = 32;
  std::uint32_t Pixel = 0;
  double fYCCRPart = 0, fYCCGPart = 0, fYCCBPart = 0;
  std::uint8_t blApplyGamma = 0;
  GammaTable Unused{};  // carried at offset 33, not used by the stages
  GammaTable Red{}, Green{}, Blue{};
  // Reads nothing from byte 32 on, so a block of kEncodeSize is enough. The gamma flag and the
  // tables stay zero in the result.
  static YccParams ReadEncode(const std::uint8_t* b) {
    YccParams p;
    p.Pixel = param_io::Load<std::uint32_t>(b, 0);
    p.fYCCRPart = param_io::Load<double>(b, 8);
    p.fYCCGPart = param_io::Load<double>(b, 16);
    p.fYCCBPart = param_io::Load<double>(b, 24);
    return p;
  }
  static YccParams Read(const std::uint8_t* b) {
    YccParams p = ReadEncode(b);
    p.blApplyGamma = b[32];
    // The tables follow the flag byte without a gap, each 256 further on: 33, 289, 545 and 801,
    // ending at 1057. The unused table has to keep its place, or the three colour tables would
    // shift.
    std::memcpy(p.Unused.data(), b + 33, 256);
    std::memcpy(p.Red.data(), b + 289, 256);
    std::memcpy(p.Green.data(), b + 545, 256);
    std::memcpy(p.Blue.data(), b + 801, 256);
    return p;
  }
  // Stays within the first 32 bytes. Adding the flag here would write past a block of kEncodeSize.
  void WriteEncode(std::uint8_t* b) const {
    param_io::Store(b, 0, Pixel);
    param_io::Store(b, 8, fYCCRPart);
    param_io::Store(b, 16, fYCCGPart);
    param_io::Store(b, 24, fYCCBPart);
  }
  void Write(std::uint8_t* b) const {
    WriteEncode(b);
    b[32] = blApplyGamma;
    std::memcpy(b + 33, Unused.data(), 256);
    std::memcpy(b + 289, Red.data(), 256);
    std::memcpy(b + 545, Green.data(), 256);
    std::memcpy(b + 801, Blue.data(), 256);
  }
};

// Stage 30.
struct TansyGrayParams {
  // The table starts right after the flag, at 5, and ends at 261; three bytes of padding follow.
  static constexpr std::uint32_t kSize = 264;
  std::uint32_t Pixel = 0;
  std::uint8_t blApplyGamma = 0;
  GammaTable Gamma{};
  static TansyGrayParams Read(const std::uint8_t* b) {
    TansyGrayParams p{param_io::Load<std::uint32_t>(b, 0), b[4], {}};
    std::memcpy(p.Gamma.data(), b + 5, 256);
    return p;
  }
  void Write(std::uint8_t* b) const {
    param_io::Store(b, 0, Pixel);
    b[4] = blApplyGamma;
    std::memcpy(b + 5, Gamma.data(), 256);
  }
};

// Stage 28: channel c of a pixel uses Tables[c + 1].
struct SoftwareGammaParams {
  // Two words and four tables, 8 + 4 * 256, fill the block exactly.
  static constexpr std::uint32_t kSize = 1032;
  std::uint32_t BytesPerPixel = 0;  // 1 or 3
  std::uint32_t Pixel = 0;
  std::array<GammaTable, 4> Tables{};
  // Channel 0 uses table 1, at offset 264, and channel 2 uses table 3, at 776, which ends at 1032,
  // the block's size.
  static constexpr std::size_t TableOffset(std::size_t table) { return 8 + 256 * table; }
  static SoftwareGammaParams Read(const std::uint8_t* b) {
    SoftwareGammaParams p{param_io::Load<std::uint32_t>(b, 0), param_io::Load<std::uint32_t>(b, 4), {}};
    for (std::size_t t = 0; t < 4; ++t) std::memcpy(p.Tables[t].data(), b + TableOffset(t), 256);
    return p;
  }
  void Write(std::uint8_t* b) const {
    param_io::Store(b, 0, BytesPerPixel);
    param_io::Store(b, 4, Pixel);
    for (std::size_t t = 0; t < 4; ++t) std::memcpy(b + TableOffset(t), Tables[t].data(), 256);
  }
};

// Stage 31.
struct TansyCisPackParams {
  // The last field is byte 16, so bytes 17 to 27 are neither read nor written here, yet they count
  // in the size that the list copies and steps over.
  static constexpr std::uint32_t kSize = 28;
  std::uint32_t dwResolution = 0, dwPixelSize = 0, dwLeft = 0, dwPixels = 0;
  std::uint8_t blReverse = 0;
  static TansyCisPackParams Read(const std::uint8_t* b) {
    // The block starts with the resolution and pixel size, whereas the log prints dwLeft first;
    // the order here is the one that counts.
    return {param_io::Load<std::uint32_t>(b, 0), param_io::Load<std::uint32_t>(b, 4),
            param_io::Load<std::uint32_t>(b, 8), param_io::Load<std::uint32_t>(b, 12), b[16]};
  }
  void Write(std::uint8_t* b) const {
    param_io::Store(b, 0, dwResolution);
    param_io::Store(b, 4, dwPixelSize);
    param_io::Store(b, 8, dwLeft);
    param_io::Store(b, 12, dwPixels);
    b[16] = blReverse;
  }
};

// Stage 32.
struct QxCisPackParams {
  // The section order ends at byte 31, and one byte of padding completes the 32.
  static constexpr std::uint32_t kSize = 32;
  std::uint32_t dwPixelsPerSection = 0, dwBytesPerPixel = 0, dwLeft = 0, dwPixels = 0;
  std::uint8_t blReverse = 0, blNotReorderSection = 0, blNotCutUnUsedPixels = 0;
  // Section k has its left cut at block offset 19 + 2k and its right cut at 20 + 2k, so section 2
  // uses bytes 23 and 24.
  std::array<std::uint8_t, 8> bCutSection{};  // left, right of sections 0..3
  std::array<std::uint8_t, 4> bSectionOrder{};
  static QxCisPackParams Read(const std::uint8_t* b) {
    QxCisPackParams p{param_io::Load<std::uint32_t>(b, 0), param_io::Load<std::uint32_t>(b, 4),
                      param_io::Load<std::uint32_t>(b, 8), param_io::Load<std::uint32_t>(b, 12),
                      b[16], b[17], b[18], {}, {}};
    std::memcpy(p.bCutSection.data(), b + 19, 8);
    std::memcpy(p.bSectionOrder.data(), b + 27, 4);
    return p;
  }
  void Write(std::uint8_t* b) const {
    param_io::Store(b, 0, dwPixelsPerSection);
    param_io::Store(b, 4, dwBytesPerPixel);
    param_io::Store(b, 8, dwLeft);
    param_io::Store(b, 12, dwPixels);
    b[16] = blReverse;
    b[17] = blNotReorderSection;
    b[18] = blNotCutUnUsedPixels;
    std::memcpy(b + 19, bCutSection.data(), 8);
    std::memcpy(b + 27, bSectionOrder.data(), 4);
  }
};

// Stages 19, 20 and 21.
struct ScaleParams {
  // Six words and two flags take 26 bytes, rounded up to 28.
  static constexpr std::uint32_t kSize = 28;
  std::uint32_t dwSrcWidth = 0, dwSrcLength = 0, dwDestWidth = 0, dwDestLength = 0;
  std::uint32_t YRateNumerator = 0, YRateDenominator = 0;  // dwYRateFraction
  std::uint8_t blColor = 0, blYByRate = 0;
  // Any nonzero flag means colour: a line of 2400 pixels is 7200 bytes with it and 2400 without.
  std::uint32_t BytesPerPixel() const { return blColor ? 3 : 1; }
  static ScaleParams Read(const std::uint8_t* b) {
    return {param_io::Load<std::uint32_t>(b, 0),  param_io::Load<std::uint32_t>(b, 4),
            param_io::Load<std::uint32_t>(b, 8),  param_io::Load<std::uint32_t>(b, 12),
            param_io::Load<std::uint32_t>(b, 16), param_io::Load<std::uint32_t>(b, 20),
            b[24], b[25]};
  }
  void Write(std::uint8_t* b) const {
    param_io::Store(b, 0, dwSrcWidth);
    param_io::Store(b, 4, dwSrcLength);
    param_io::Store(b, 8, dwDestWidth);
    param_io::Store(b, 12, dwDestLength);
    param_io::Store(b, 16, YRateNumerator);
    param_io::Store(b, 20, YRateDenominator);
    b[24] = blColor;
    b[25] = blYByRate;
  }
};

// Stage 22. Pixel and the left and right cuts count pixels (bytes for 1-bit
// data); with blColor the stage works on three bytes per pixel.
struct CutImageParams {
  static constexpr std::uint32_t kSize = 28;
  // The flags are declared first because they come first in the block, and Read fills the members
  // by position.
  std::uint8_t blColor = 0, blDelayCutTop = 0;
  std::uint32_t Pixel = 0, dwCutLeft = 0, dwCutRight = 0, dwCutTop = 0, dwCutTail = 0;
  std::uint32_t SkipLines = 0;  // lines dropped at the page start before the delayed cut
  static CutImageParams Read(const std::uint8_t* b) {
    return {b[0], b[1], param_io::Load<std::uint32_t>(b, 4), param_io::Load<std::uint32_t>(b, 8),
            param_io::Load<std::uint32_t>(b, 12), param_io::Load<std::uint32_t>(b, 16),
            param_io::Load<std::uint32_t>(b, 20), param_io::Load<std::uint32_t>(b, 24)};
  }
  void Write(std::uint8_t* b) const {
    b[0] = blColor;
    b[1] = blDelayCutTop;
    // Clears the gap between the flags and Pixel. With it, Write sets all 28 bytes, so equal
    // parameters give equal blocks.
    b[2] = b[3] = 0;
    param_io::Store(b, 4, Pixel);
    param_io::Store(b, 8, dwCutLeft);
    param_io::Store(b, 12, dwCutRight);
    param_io::Store(b, 16, dwCutTop);
    param_io::Store(b, 20, dwCutTail);
    param_io::Store(b, 24, SkipLines);
  }
};

// Stage 23.
struct LineDifferenceParams {
  // Pixel and three line counts fill the 16 bytes without padding.
  static constexpr std::uint32_t kSize = 16;
  std::uint32_t Pixel = 0;
  std::array<std::uint32_t, 3> dwSkipLines{};  // red, green, blue
  static LineDifferenceParams Read(const std::uint8_t* b) {
    return {param_io::Load<std::uint32_t>(b, 0),
            {param_io::Load<std::uint32_t>(b, 4), param_io::Load<std::uint32_t>(b, 8),
             param_io::Load<std::uint32_t>(b, 12)}};
  }
  void Write(std::uint8_t* b) const {
    param_io::Store(b, 0, Pixel);
    // Red, green and blue land at offsets 4, 8 and 12, matching the three loads in Read.
    for (std::size_t c = 0; c < 3; ++c) param_io::Store(b, 4 + 4 * c, dwSkipLines[c]);
  }
};

// Stages 33 and 35.
struct MirrorParams {
  static constexpr std::uint32_t kSize = 8;
  std::uint32_t Pixel = 0, dwBytesPerPixel = 0;
  static MirrorParams Read(const std::uint8_t* b) {
    return {param_io::Load<std::uint32_t>(b, 0), param_io::Load<std::uint32_t>(b, 4)};
  }
  void Write(std::uint8_t* b) const {
    param_io::Store(b, 0, Pixel);
    param_io::Store(b, 4, dwBytesPerPixel);
  }
};

// Stage 34.
struct PaddingParams {
  // Three words and the padding value use 13 bytes; Write leaves bytes 13 to 15 as they were.
  static constexpr std::uint32_t kSize = 16;
  std::uint32_t dwSourceBytesPerLine = 0, dwLeftPaddingBytes = 0, dwRightPaddingBytes = 0;
  std::uint8_t bPaddingValue = 0;
  static PaddingParams Read(const std::uint8_t* b) {
    return {param_io::Load<std::uint32_t>(b, 0), param_io::Load<std::uint32_t>(b, 4),
            param_io::Load<std::uint32_t>(b, 8), b[12]};
  }
  void Write(std::uint8_t* b) const {
    param_io::Store(b, 0, dwSourceBytesPerLine);
    param_io::Store(b, 4, dwLeftPaddingBytes);
    param_io::Store(b, 8, dwRightPaddingBytes);
    b[12] = bPaddingValue;
  }
};

}  // namespace oemdriver::imageproc

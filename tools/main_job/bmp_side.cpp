// Reading the progress view's BMP pages: rows padded to four bytes, top-down
// when the height is negative, colours as blue-green-red, and 1- and 8-bit
// pixels through their palette.
#include "tools/main_job/bmp_side.h"

#include <cstdlib>

namespace mainjob {

namespace {

// Reads four bytes, lowest first. The caller must know that at + 3 lies inside the span, since
// nothing is checked here.
std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
  // The top byte is widened to unsigned before the shift; as a promoted int, a value of 0x80 or
  // more would run into the sign bit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

constexpr std::uint32_t kMaxSide = 1u << 16;

}  // namespace

std::optional<BmpSide> ReadBmpSide(std::span<const std::uint8_t> b, std::string* problem) {
  auto refuse = [&](const char* why) {
    *problem = std::string("the page image is unreadable: ") + why;
    return std::nullopt;
  };
  // 54 bytes cover the 14-byte file header and a 40-byte image header, so the fixed-offset reads
  // below, the last at 46 to 49, stay inside the span.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return refuse("no BMP header");
  const std::uint32_t header = U32(b, 14);
  const std::uint32_t offset = U32(b, 10);
  const std::int32_t raw_height = static_cast<std::int32_t>(U32(b, 22));
  BmpSide side;
  side.width = U32(b, 18);
  // Taken in 64 bits because the lowest 32-bit height has no positive counterpart in 32 bits; it
  // becomes 2147483648 and fails the side limit below.
  side.height = static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(raw_height)));
  side.bits_per_pixel = U16(b, 28);
  if (header < 40 || U32(b, 30) != 0) return refuse("not an uncompressed BMP image");
  if (side.bits_per_pixel != 1 && side.bits_per_pixel != 8 && side.bits_per_pixel != 24) {
    return refuse("unsupported pixel depth");
  }
  if (side.width == 0 || side.width > kMaxSide || side.height > kMaxSide) return refuse("bad dimensions");
  const std::uint32_t palette_at = 14 + header;
  // A stored count of zero means a full palette: 2 entries for 1 bit, 256 for 8 bits.
  const std::uint32_t colours = side.bits_per_pixel == 24 ? 0 : (U32(b, 46) ? U32(b, 46) : 1u << side.bits_per_pixel);
  if (colours > 256 || palette_at + std::uint64_t{colours} * 4 > offset) return refuse("bad palette");
  // Rounds a line up to whole 32-bit words: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 * 4 =
  // 12 bytes.
  const std::uint64_t row = (std::uint64_t{side.width} * side.bits_per_pixel + 31) / 32 * 4;
  // The offset is compared first, so the unsigned subtraction cannot wrap.
  if (offset > b.size() || (b.size() - offset) < row * side.height) return refuse("the pixels are cut short");

  const PageImage shape{side.width, side.height, side.bits_per_pixel, 0, {}};
  const std::uint32_t out_line = shape.BytesPerLine();
  // Zero filling matters for 1-bit pages: the loop only sets bits for black, and white stays 0.
  side.pixels.assign(std::size_t{out_line} * side.height, 0);
  auto luminance = [&](std::uint32_t index) -> std::uint8_t {
    if (index >= colours) return 0;
    const std::size_t at = palette_at + std::size_t{index} * 4;  // B, G, R, 0
    // The weights add up to 1000 and the 500 rounds: pure red gives (255 * 299 + 500) / 1000 = 76.
    return static_cast<std::uint8_t>((b[at] * 114u + b[at + 1] * 587u + b[at + 2] * 299u + 500) / 1000);
  };
  for (std::uint32_t y = 0; y < side.height; ++y) {
    const std::uint32_t source_line = raw_height < 0 ? y : side.height - 1 - y;
    const std::uint8_t* in = b.data() + offset + source_line * row;
    std::uint8_t* out = side.pixels.data() + std::size_t{y} * out_line;
    for (std::uint32_t x = 0; x < side.width; ++x) {
      if (side.bits_per_pixel == 24) {
        out[x * 3] = in[x * 3 + 2];
        out[x * 3 + 1] = in[x * 3 + 1];
        out[x * 3 + 2] = in[x * 3];
      } else if (side.bits_per_pixel == 8) {
        out[x] = luminance(in[x]);
      } else {
        const std::uint32_t index = (in[x / 8] >> (7 - x % 8)) & 1u;
        // The palette decides which index is black, so either palette order ends as 1 = black.
        // Pixel 10 is bit 0x20 of byte 1.
        if (luminance(index) < 128) out[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
      }
    }
  }
  return side;
}

}  // namespace mainjob

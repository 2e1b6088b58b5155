// Reading the progress view's BMP pages: rows padded to four bytes, top-down
// when the height is negative, colours as blue-green-red, and 1- and 8-bit
// pixels through their palette.
#include "client/bmp_side.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace mainjob {

namespace {

// Assembles four little-endian bytes. The top one is widened before its shift, since a byte of 128
// or more would reach the sign bit of an int. Nothing here checks the range, so the caller must
// know that `at + 3` lies inside `b`.
std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

constexpr std::uint32_t kMaxSide = 1u << 16;

// Gray of each palette index; an index past the palette is black.
using Grays = std::array<std::uint8_t, 256>;

// The weights add up to 1000 and the 500 rounds to nearest: pure red gives (255 * 299 + 500) /
// 1000 = 76. The caller has already held `colours` to 256 and the palette inside the bytes.
Grays PaletteGrays(std::span<const std::uint8_t> b, std::uint32_t palette_at, std::uint32_t colours) {
  Grays grays{};
  for (std::uint32_t index = 0; index < colours; ++index) {
    const std::size_t at = palette_at + std::size_t{index} * 4;  // B, G, R, 0
    grays[index] = static_cast<std::uint8_t>((b[at] * 114u + b[at + 1] * 587u + b[at + 2] * 299u + 500) / 1000);
  }
  return grays;
}

// All 256 entries must match, so a shorter gray ramp fails here, its missing entries being 0, and
// its pixels go through the table.
bool IsIdentity(const Grays& grays) {
  for (std::size_t i = 0; i < grays.size(); ++i) {
    if (grays[i] != i) return false;
  }
  return true;
}

}  // namespace

std::optional<PageLines> ReadBmpSide(std::span<const std::uint8_t> b, std::uint32_t resolution,
                                     std::string* problem) {
  auto refuse = [&](const char* why) {
    *problem = std::string("the page image is unreadable: ") + why;
    return std::nullopt;
  };
  // 54 bytes are the 14 of the file header and 40 of the smallest info header accepted, which
  // covers each fixed offset read below.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return refuse("no BMP header");
  const std::uint32_t header = U32(b, 14);
  const std::uint32_t offset = U32(b, 10);
  const std::int32_t raw_height = static_cast<std::int32_t>(U32(b, 22));
  PageLines lines;
  PageImage& shape = lines.shape;
  shape.width = U32(b, 18);
  // Widened first, because the lowest 32-bit value has no positive counterpart in 32 bits.
  shape.height = static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(raw_height)));
  shape.bits_per_pixel = U16(b, 28);
  shape.resolution = resolution;
  if (header < 40 || U32(b, 30) != 0) return refuse("not an uncompressed BMP image");
  if (shape.bits_per_pixel != 1 && shape.bits_per_pixel != 8 && shape.bits_per_pixel != 24) {
    return refuse("unsupported pixel depth");
  }
  if (shape.width == 0 || shape.width > kMaxSide || shape.height > kMaxSide) return refuse("bad dimensions");
  const std::uint32_t palette_at = 14 + header;
  // A count of 0 means a full palette: 2 colours at 1 bit, 256 at 8 bits.
  const std::uint32_t colours = shape.bits_per_pixel == 24 ? 0 : (U32(b, 46) ? U32(b, 46) : 1u << shape.bits_per_pixel);
  if (colours > 256 || palette_at + std::uint64_t{colours} * 4 > offset) return refuse("bad palette");
  // Rounds the bits up to whole 32-bit words: 2550 pixels of 24 bits are 7650 bytes, stored as
  // 7652.
  const std::uint64_t row = (std::uint64_t{shape.width} * shape.bits_per_pixel + 31) / 32 * 4;
  // The offset is tested first so that the subtraction cannot wrap.
  if (offset > b.size() || (b.size() - offset) < row * shape.height) return refuse("the pixels are cut short");

  const std::uint8_t* pixels = b.data() + offset;
  const std::uint32_t height = shape.height;
  const bool top_down = raw_height < 0;
  auto stored = [=](std::uint32_t y) { return pixels + (top_down ? y : height - 1 - y) * row; };
  const Grays grays = PaletteGrays(b, palette_at, colours);
  if (shape.bits_per_pixel == 24) {
    lines.bgr = true;
    lines.line = stored;
  } else if (shape.bits_per_pixel == 8 && IsIdentity(grays)) {
    lines.line = stored;
  } else if (shape.bits_per_pixel == 8) {
    // The closure owns one line buffer, so each call overwrites the line returned before.
    lines.line = [stored, grays, gray = std::vector<std::uint8_t>(shape.width)](std::uint32_t y) mutable {
      const std::uint8_t* in = stored(y);
      std::transform(in, in + gray.size(), gray.begin(), [&](std::uint8_t index) { return grays[index]; });
      return gray.data();
    };
  } else {
    const bool zero_dark = grays[0] < 128;
    const bool one_dark = grays[1] < 128;
    if (zero_dark != one_dark) {
      // The stored bits as they are, read as "1 is black" or "1 is white".
      lines.one_is_black = one_dark;
      lines.line = stored;
    } else {
      // Both colours alike: every pixel is black, or every pixel white.
      lines.line = [same = std::vector<std::uint8_t>(shape.BytesPerLine(), zero_dark ? 0xFF : 0x00)](std::uint32_t) {
        return same.data();
      };
    }
  }
  return lines;
}

}  // namespace mainjob

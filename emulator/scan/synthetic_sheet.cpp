// Drawing the synthetic test sheet, one pixel at a time from its layout.
#include "emulator/scan/synthetic_sheet.h"

#include <algorithm>
#include <cstring>

namespace emulator {

namespace {

using Rgb = std::array<std::uint8_t, 3>;
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{kPaperWhite, kPaperWhite, kPaperWhite};
constexpr Rgb kLight{220, 220, 220};
// The index is the bar number that pixel() and row() work out, so this order is the order on the
// sheet, left to right.
constexpr Rgb kBars[6] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}};

// Half-open: in(y, 300, 100) accepts 300 to 399.
bool in(std::uint32_t v, std::uint32_t from, std::uint32_t size) { return v >= from && v < from + size; }

// The half width is added to v, not taken from c, so the unsigned sum cannot wrap below zero. Each
// range is half-open: around 150, a half of 20 gives 130 to 169 and a half of 2 gives 148 to 151.
bool on_cross(std::uint32_t x, std::uint32_t y, std::uint32_t cx, std::uint32_t cy) {
  const auto near = [](std::uint32_t v, std::uint32_t c, std::uint32_t half) { return v + half >= c && v < c + half; };
  return (near(x, cx, 20) && near(y, cy, 2)) || (near(x, cx, 2) && near(y, cy, 20));
}

}  // namespace

// At least 1000 pixels each way keeps the unsigned subtractions below from wrapping and the band
// at 400 columns or more. Callers must size rows by width(), which may exceed what they asked for.
SyntheticSheet::SyntheticSheet(std::uint32_t sheet_number, Side side, std::uint32_t width, std::uint32_t height)
    : sheet_number_(sheet_number), side_(side), width_(std::max(width, 1000u)), height_(std::max(height, 1000u)) {}

// The first mark that matches wins, so the order of these tests is the rank order that row() has
// to reproduce by painting in reverse.
std::array<std::uint8_t, 3> SyntheticSheet::pixel(std::uint32_t x, std::uint32_t y) const {
  const std::uint32_t w = width_, h = height_;
  if (x < 4 || y < 4 || x >= w - 4 || y >= h - 4) return kBlack;
  for (auto [cx, cy] : {std::pair{150u, 150u}, {w - 150, 150u}, {150u, h - 150}, {w - 150, h - 150}, {w / 2, h / 2}}) {
    if (on_cross(x, y, cx, cy)) return kBlack;
  }
  const std::uint32_t band = w - 600;
  if (in(y, 300, 100) && in(x, 300, band)) {
    // Dividing by band - 1 makes the last column exactly 255: on a letter sheet the band is 1950
    // wide, and column 2249 gives 1949 * 255 / 1949.
    const auto v = static_cast<std::uint8_t>((x - 300) * 255 / (band - 1));
    return {v, v, v};
  }
  if (in(y, 450, 100) && in(x, 300, band)) {
    return kBars[std::min<std::uint32_t>((x - 300) * 6 / band, 5)];
  }
  if (in(y, 650, 80)) {
    if (x >= 300 && x < 700 && (x - 300) % 50 < 40) {
      // Column 300 shows bit 7 and column 650 bit 0, so sheet 5 has black blocks at 550 and 650.
      // Numbers above 255 show their low eight bits.
      const std::uint32_t bit = 7 - (x - 300) / 50;
      return (sheet_number_ >> bit) & 1 ? kBlack : kLight;
    }
    const std::uint32_t side_blocks = side_ == Side::kFront ? 1 : 2;
    if (x >= 800 && x < 800 + 50 * side_blocks && (x - 800) % 50 < 40) return kBlack;
  }
  if ((in(y, 800, 60) && in(x, 300, 200)) || (in(y, 800, 200) && in(x, 300, 60))) return kBlack;
  return kWhite;
}

namespace {

// Paints [from, to) of a row, clipped to the row.
void paint(std::span<std::uint8_t> rgb, std::uint32_t width, std::int64_t from, std::int64_t to, const Rgb& colour) {
  // Signed 64-bit bounds let a span start left of the page and still clip correctly.
  from = std::max<std::int64_t>(from, 0);
  to = std::min<std::int64_t>(to, width);
  if (from >= to) return;
  std::uint8_t* out = rgb.data() + 3 * from;
  // memset repeats a single byte, so it serves only colours with three equal channels.
  if (colour[0] == colour[1] && colour[1] == colour[2]) {
    std::memset(out, colour[0], static_cast<std::size_t>(to - from) * 3);
    return;
  }
  for (std::int64_t x = from; x < to; ++x, out += 3) {
    out[0] = colour[0];
    out[1] = colour[1];
    out[2] = colour[2];
  }
}

}  // namespace

// The same pixels as pixel(), drawn as spans: marks of lower rank first, so
// the rank order of pixel() decides where marks meet.
void SyntheticSheet::row(std::uint32_t y, std::span<std::uint8_t> rgb) const {
  // The span must hold at least 3 * width_ bytes.
  const std::uint32_t w = width_, h = height_;
  std::fill_n(rgb.begin(), std::size_t{w} * 3, kPaperWhite);
  if (y < 4 || y >= h - 4) {
    paint(rgb, w, 0, w, kBlack);
    return;
  }
  if (in(y, 800, 60)) paint(rgb, w, 300, 500, kBlack);
  if (in(y, 800, 200)) paint(rgb, w, 300, 360, kBlack);
  if (in(y, 650, 80)) {
    for (std::uint32_t k = 0; k < 8; ++k) {
      paint(rgb, w, 300 + 50 * k, 340 + 50 * k, (sheet_number_ >> (7 - k)) & 1 ? kBlack : kLight);
    }
    const std::uint32_t side_blocks = side_ == Side::kFront ? 1 : 2;
    for (std::uint32_t k = 0; k < side_blocks; ++k) paint(rgb, w, 800 + 50 * k, 840 + 50 * k, kBlack);
  }
  const std::uint32_t band = w - 600;
  if (in(y, 300, 100)) {
    std::uint8_t* out = rgb.data() + 3 * 300;
    for (std::uint32_t x = 300; x < 300 + band; ++x, out += 3) {
      out[0] = out[1] = out[2] = static_cast<std::uint8_t>((x - 300) * 255 / (band - 1));
    }
  }
  if (in(y, 450, 100)) {
    for (std::uint32_t bar = 0; bar < 6; ++bar) {
      // Columns whose (x - 300) x 6 / band is `bar`; the last bar takes the rest.
      const std::int64_t from = 300 + (std::int64_t{bar} * band + 5) / 6;
      // Rounding up matches the division in pixel(): with a band of 400, bar 1 starts 67 columns
      // in, since 66 * 6 / 400 is still 0. The end is the next bar's start, so no column is
      // missed.
      const std::int64_t to = bar == 5 ? 300 + band : 300 + (std::int64_t{bar + 1} * band + 5) / 6;
      paint(rgb, w, from, to, kBars[bar]);
    }
  }
  // Crosses come after the bars because they outrank them: on a 1000 x 1000 sheet the centre cross
  // lies inside the bar rows.
  for (auto [cx, cy] : {std::pair{150u, 150u}, {w - 150, 150u}, {150u, h - 150}, {w - 150, h - 150}, {w / 2, h / 2}}) {
    const std::int64_t x = cx, v = cy;
    if (y + 2 >= v && y < v + 2) paint(rgb, w, x - 20, x + 20, kBlack);
    if (y + 20 >= v && y < v + 20) paint(rgb, w, x - 2, x + 2, kBlack);
  }
  paint(rgb, w, 0, 4, kBlack);
  paint(rgb, w, w - 4, w, kBlack);
}

}  // namespace emulator

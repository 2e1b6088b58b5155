// Drawing the synthetic test sheet, one pixel at a time from its layout.
#include "emulator/scan/synthetic_sheet.h"

#include <algorithm>

namespace emulator {

namespace {

using Rgb = std::array<std::uint8_t, 3>;
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{kPaperWhite, kPaperWhite, kPaperWhite};
constexpr Rgb kLight{220, 220, 220};

bool in(std::uint32_t v, std::uint32_t from, std::uint32_t size) { return v >= from && v < from + size; }

bool on_cross(std::uint32_t x, std::uint32_t y, std::uint32_t cx, std::uint32_t cy) {
  const auto near = [](std::uint32_t v, std::uint32_t c, std::uint32_t half) { return v + half >= c && v < c + half; };
  return (near(x, cx, 20) && near(y, cy, 2)) || (near(x, cx, 2) && near(y, cy, 20));
}

}  // namespace

SyntheticSheet::SyntheticSheet(std::uint32_t sheet_number, Side side, std::uint32_t width, std::uint32_t height)
    : sheet_number_(sheet_number), side_(side), width_(std::max(width, 1000u)), height_(std::max(height, 1000u)) {}

std::array<std::uint8_t, 3> SyntheticSheet::pixel(std::uint32_t x, std::uint32_t y) const {
  const std::uint32_t w = width_, h = height_;
  if (x < 4 || y < 4 || x >= w - 4 || y >= h - 4) return kBlack;
  for (auto [cx, cy] : {std::pair{150u, 150u}, {w - 150, 150u}, {150u, h - 150}, {w - 150, h - 150}, {w / 2, h / 2}}) {
    if (on_cross(x, y, cx, cy)) return kBlack;
  }
  const std::uint32_t band = w - 600;
  if (in(y, 300, 100) && in(x, 300, band)) {
    const auto v = static_cast<std::uint8_t>((x - 300) * 255 / (band - 1));
    return {v, v, v};
  }
  if (in(y, 450, 100) && in(x, 300, band)) {
    static constexpr Rgb kBars[6] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}};
    return kBars[std::min<std::uint32_t>((x - 300) * 6 / band, 5)];
  }
  if (in(y, 650, 80)) {
    if (x >= 300 && x < 700 && (x - 300) % 50 < 40) {
      const std::uint32_t bit = 7 - (x - 300) / 50;
      return (sheet_number_ >> bit) & 1 ? kBlack : kLight;
    }
    const std::uint32_t side_blocks = side_ == Side::kFront ? 1 : 2;
    if (x >= 800 && x < 800 + 50 * side_blocks && (x - 800) % 50 < 40) return kBlack;
  }
  if ((in(y, 800, 60) && in(x, 300, 200)) || (in(y, 800, 200) && in(x, 300, 60))) return kBlack;
  return kWhite;
}

void SyntheticSheet::row(std::uint32_t y, std::span<std::uint8_t> rgb) const {
  for (std::uint32_t x = 0; x < width_; ++x) {
    const Rgb p = pixel(x, y);
    std::copy(p.begin(), p.end(), rgb.begin() + 3 * x);
  }
}

}  // namespace emulator

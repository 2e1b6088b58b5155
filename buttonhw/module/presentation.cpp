// Placeholder artwork: a scanner body with a paper sheet, drawn per pixel.
#include "buttonhw/module/presentation.h"

namespace {

constexpr std::uint32_t kBitmapWidth = 2 * kPresentationCell;
constexpr std::uint32_t kWhite = 0xFFFFFF;

// The colour of pixel (x, y) of a 36 x 36 picture: the scanner body, and
// in the second picture a sheet standing in its feeder.
std::uint32_t Drawing(std::uint32_t picture, std::uint32_t x, std::uint32_t y) {
  if (y >= 22 && y < 32 && x >= 3 && x < 33) return 0x404850;            // body
  if (y >= 20 && y < 22 && x >= 6 && x < 30) return 0x707880;            // feeder lip
  if (picture == 1 && y >= 4 && y < 20 && x >= 10 && x < 26) return 0xF0E8C8;  // sheet
  if (y == 27 && x >= 26 && x < 30) return 0x30C030;                     // lamp
  return kWhite;
}

}  // namespace

std::vector<std::uint8_t> PresentationBitmap() {
  std::vector<std::uint8_t> pixels(std::size_t{kBitmapWidth} * kPresentationCell * 3);
  for (std::uint32_t y = 0; y < kPresentationCell; ++y) {
    for (std::uint32_t x = 0; x < kBitmapWidth; ++x) {
      const std::uint32_t colour = Drawing(x / kPresentationCell, x % kPresentationCell, y);
      std::uint8_t* p = &pixels[(std::size_t{y} * kBitmapWidth + x) * 3];
      p[0] = static_cast<std::uint8_t>(colour >> 16);
      p[1] = static_cast<std::uint8_t>(colour >> 8);
      p[2] = static_cast<std::uint8_t>(colour);
    }
  }
  return pixels;
}

std::shared_ptr<const platform::IconImage> PresentationCell(std::uint32_t index) {
  if (index > 1) return nullptr;
  const std::vector<std::uint8_t> bitmap = PresentationBitmap();
  auto icon = std::make_shared<platform::IconImage>();
  icon->width = kPresentationCell;
  icon->height = kPresentationCell;
  icon->rgba.reserve(std::size_t{kPresentationCell} * kPresentationCell);
  for (std::uint32_t y = 0; y < kPresentationCell; ++y) {
    for (std::uint32_t x = 0; x < kPresentationCell; ++x) {
      const std::uint8_t* p = &bitmap[(std::size_t{y} * kBitmapWidth + index * kPresentationCell + x) * 3];
      const std::uint32_t colour = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
      // The image list's mask: white is the transparent colour.
      icon->rgba.push_back(colour == kWhite ? 0 : 0xFF000000u | colour);
    }
  }
  return icon;
}

std::shared_ptr<const platform::IconImage> PresentationIcon() {
  auto icon = std::make_shared<platform::IconImage>();
  icon->width = kPresentationIconSize;
  icon->height = kPresentationIconSize;
  icon->rgba.reserve(std::size_t{kPresentationIconSize} * kPresentationIconSize);
  for (std::uint32_t y = 0; y < kPresentationIconSize; ++y) {
    for (std::uint32_t x = 0; x < kPresentationIconSize; ++x) {
      // The 36-pixel drawing scaled to 48.
      const std::uint32_t colour = Drawing(1, x * 3 / 4, y * 3 / 4);
      icon->rgba.push_back(colour == kWhite ? 0 : 0xFF000000u | colour);
    }
  }
  return icon;
}

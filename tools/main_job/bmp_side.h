// A page side the progress view wrote as a BMP image, read back into the
// main job's own pixel layout so it can become a PNG file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/main_job/png_page.h"

namespace mainjob {

struct BmpSide {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bits_per_pixel = 0;  // 24 R,G,B; 8 gray; 1 with 1 = black
  std::vector<std::uint8_t> pixels;  // top line first, lines of PageImage::BytesPerLine()
};

// The side, or nullopt with the reason in *problem when the bytes are no
// BMP image of 1, 8 or 24 bits per pixel, or lie about their size.
std::optional<BmpSide> ReadBmpSide(std::span<const std::uint8_t> bytes, std::string* problem);

}  // namespace mainjob

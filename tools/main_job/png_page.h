// One scanned page side as a PNG file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace mainjob {

struct PageImage {
  std::uint32_t width = 0;   // pixels
  std::uint32_t height = 0;  // lines
  // 24: R,G,B; 8: gray; 1: bilevel, 1 = black, most significant bit first.
  std::uint32_t bits_per_pixel = 24;
  std::uint32_t resolution = 300;
  std::span<const std::uint8_t> data;  // height lines of BytesPerLine()

  std::uint32_t BytesPerLine() const { return (width * bits_per_pixel + 7) / 8; }
};

// Writes the page beside `path` and renames it into place, so that a file
// of that name is always a whole page. Empty on success, else the reason.
std::string WritePng(const std::filesystem::path& path, const PageImage& page);

}  // namespace mainjob

// Pages held in memory, blank rears and the resolution a file name states.
#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "emulator/scan/page_source.h"

namespace emulator {


ImagePage::ImagePage(std::uint32_t width, std::uint32_t height, std::uint32_t dpi, std::vector<std::uint8_t> rgb)
    : width_(width), height_(height), dpi_(dpi), rgb_(std::move(rgb)) {}

void ImagePage::row(std::uint32_t y, std::span<std::uint8_t> rgb) const {
  std::copy_n(rgb_.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * width_ * 3), std::size_t{width_} * 3, rgb.begin());
}

void BlankPage::row(std::uint32_t, std::span<std::uint8_t> rgb) const {
  std::fill_n(rgb.begin(), std::size_t{width_} * 3, kPaperWhite);
}

std::uint32_t stated_dpi(const std::filesystem::path& path) {
  const std::string stem = path.stem().string();
  const auto at = stem.rfind('@');
  if (at == std::string::npos || stem.size() < at + 4 || stem.compare(stem.size() - 3, 3, "dpi") != 0) return 300;
  // A name that states a resolution must state one the scanner can have:
  // read as 300 it would scale the page without a word.
  const std::string digits = stem.substr(at + 1, stem.size() - at - 4);
  const bool number = !digits.empty() && digits.size() <= 4 && std::all_of(digits.begin(), digits.end(), ::isdigit);
  const int dpi = number ? std::stoi(digits) : 0;
  if (dpi < 50 || dpi > 1200) {
    throw std::runtime_error(path.string() + ": \"@" + digits + "dpi\" is not a resolution of 50-1200 dpi");
  }
  return static_cast<std::uint32_t>(dpi);
}

}  // namespace emulator

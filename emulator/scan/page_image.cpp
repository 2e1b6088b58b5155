// Page images from files: PNM written here, PNG through libpng.
#include <png.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "emulator/scan/page_source.h"

namespace emulator {

namespace {

// Largest page accepted: 200 in at 1200 dpi one way, a sane area overall.
constexpr std::uint32_t kMaxSide = 240000;
constexpr std::uint64_t kMaxPixels = 400ull * 1000 * 1000;

[[noreturn]] void bad(const std::filesystem::path& path, const std::string& what) {
  throw std::runtime_error(path.string() + ": " + what);
}

void check_size(const std::filesystem::path& path, std::uint64_t w, std::uint64_t h) {
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) bad(path, "unsupported image size");
}

// One header number of a PNM file, skipping white space and comments.
std::uint64_t pnm_number(const std::filesystem::path& path, const std::vector<std::uint8_t>& b, std::size_t& at) {
  for (;;) {
    while (at < b.size() && std::isspace(b[at])) ++at;
    if (at < b.size() && b[at] == '#') {
      while (at < b.size() && b[at] != '\n') ++at;
      continue;
    }
    break;
  }
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (at < b.size() && std::isdigit(b[at]) && digits < 10) value = value * 10 + (b[at++] - '0'), ++digits;
  if (digits == 0 || digits == 10) bad(path, "damaged PNM header");
  return value;
}

std::shared_ptr<const PageSource> load_pnm(const std::filesystem::path& path, std::uint32_t dpi) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 2 || b[0] != 'P' || (b[1] != '5' && b[1] != '6')) bad(path, "not a binary PGM/PPM (P5/P6) file");
  const bool color = b[1] == '6';
  std::size_t at = 2;
  const std::uint64_t w = pnm_number(path, b, at);
  const std::uint64_t h = pnm_number(path, b, at);
  const std::uint64_t maxval = pnm_number(path, b, at);
  if (maxval != 255) bad(path, "only 8-bit samples (maxval 255) are supported");
  check_size(path, w, h);
  ++at;  // the single white-space byte before the raster
  const std::uint64_t channels = color ? 3 : 1;
  if (at > b.size() || b.size() - at < w * h * channels) bad(path, "raster is truncated");
  std::vector<std::uint8_t> rgb(w * h * 3);
  for (std::uint64_t i = 0; i < w * h; ++i) {
    for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = b[at + i * channels + (color ? c : 0)];
  }
  return std::make_shared<ImagePage>(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), dpi, std::move(rgb));
}

std::shared_ptr<const PageSource> load_png(const std::filesystem::path& path, std::uint32_t dpi) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) bad(path, std::string("PNG: ") + image.message);
  image.format = PNG_FORMAT_RGB;
  try {
    check_size(path, image.width, image.height);
  } catch (...) {
    png_image_free(&image);
    throw;
  }
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    bad(path, "PNG: " + message);
  }
  return std::make_shared<ImagePage>(image.width, image.height, dpi, std::move(rgb));
}

std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

}  // namespace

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
  if (at == std::string::npos || stem.size() < at + 5 || stem.compare(stem.size() - 3, 3, "dpi") != 0) return 300;
  const std::string digits = stem.substr(at + 1, stem.size() - at - 4);
  if (digits.empty() || digits.size() > 4 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return 300;
  const int dpi = std::stoi(digits);
  return dpi >= 50 && dpi <= 1200 ? static_cast<std::uint32_t>(dpi) : 300;
}

std::shared_ptr<const PageSource> load_page_image(const std::filesystem::path& path) {
  const std::string ext = lower_extension(path);
  const std::uint32_t dpi = stated_dpi(path);
  if (ext == ".png") return load_png(path, dpi);
  if (ext == ".pnm" || ext == ".ppm" || ext == ".pgm") return load_pnm(path, dpi);
  bad(path, "not a page image (.png, .pnm, .ppm, .pgm)");
}

}  // namespace emulator

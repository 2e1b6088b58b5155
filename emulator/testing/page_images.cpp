// Generated page images: drawing and writing.
#include "emulator/testing/page_images.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace emulator::testing {

namespace {

// A small, fast and repeatable generator (the same page for the same seed on
// every machine).
std::uint32_t NextNoise(std::uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

const char* KindName(PageKind kind) {
  switch (kind) {
    case PageKind::kFlat: return "flat";
    case PageKind::kGradient: return "gradient";
    case PageKind::kNoise: return "noise";
    case PageKind::kPhoto: return "photo";
    case PageKind::kHalfBlack: return "halfblack";
    case PageKind::kDarkFoot: return "darkfoot";
  }
  return "page";
}

void Draw(const PageSpec& sheet, PageImage& page) {
  const std::uint32_t w = page.width, h = page.height;
  std::uint32_t noise = 0x9E3779B9u ^ (sheet.seed * 0x85EBCA6Bu);
  if (noise == 0) noise = 1;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* p = page.rgb.data() + std::size_t{y} * w * 3;
    for (std::uint32_t x = 0; x < w; ++x, p += 3) {
      switch (sheet.kind) {
        case PageKind::kFlat:
          p[0] = p[1] = p[2] = sheet.level;
          break;
        case PageKind::kGradient:
          p[0] = p[1] = static_cast<std::uint8_t>(std::uint64_t{y} * 255 / std::max(h - 1, 1u));
          p[2] = static_cast<std::uint8_t>(std::uint64_t{x} * 255 / std::max(w - 1, 1u));
          break;
        case PageKind::kNoise: {
          const std::uint32_t v = NextNoise(noise);
          p[0] = static_cast<std::uint8_t>(v);
          p[1] = static_cast<std::uint8_t>(v >> 8);
          p[2] = static_cast<std::uint8_t>(v >> 16);
          break;
        }
        case PageKind::kPhoto: {
          // Soft shapes at a few scales: no flat runs, no hard edges.
          const double fx = static_cast<double>(x) / 300.0, fy = static_cast<double>(y) / 300.0;
          const double a = std::sin(fx * 1.3 + fy * 0.7 + sheet.seed) + std::sin(fy * 2.1 - fx * 0.4);
          const double b = std::cos(fx * 0.9 - fy * 1.7) + std::sin((fx + fy) * 3.7 + sheet.seed * 0.5);
          const double c = std::sin(std::hypot(fx - 4.0, fy - 5.0) * 1.9);
          auto tone = [](double v) { return static_cast<std::uint8_t>(std::clamp(v * 63.0 + 128.0, 0.0, 255.0)); };
          p[0] = tone(a + 0.5 * c);
          p[1] = tone(b - 0.3 * a);
          p[2] = tone(c * 1.5 + 0.2 * b);
          break;
        }
        case PageKind::kHalfBlack:
          p[0] = p[1] = p[2] = y < h / 2 ? 255 : 0;
          break;
        case PageKind::kDarkFoot:
          p[0] = p[1] = p[2] = y < h / 3 ? 255 : sheet.level;
          break;
      }
    }
  }
}

}  // namespace

std::string PageName(const PageSpec& sheet) {
  std::string name = KindName(sheet.kind);
  if (sheet.kind == PageKind::kFlat || sheet.kind == PageKind::kDarkFoot) name += "-" + std::to_string(sheet.level);
  if (sheet.kind == PageKind::kNoise || sheet.kind == PageKind::kPhoto) name += "-s" + std::to_string(sheet.seed);
  name += std::string("-") + sheet.size.name;
  if (sheet.dpi != 300) name += "@" + std::to_string(sheet.dpi) + "dpi";
  return name;
}

PageImage MakePage(const PageSpec& sheet) {
  PageImage page;
  page.dpi = sheet.dpi;
  page.width = std::max<std::uint32_t>(1, sheet.size.width * sheet.dpi / 300);
  page.height = std::max<std::uint32_t>(1, sheet.size.height * sheet.dpi / 300);
  page.rgb.assign(std::size_t{page.width} * page.height * 3, 0);
  Draw(sheet, page);
  return page;
}

void WritePage(const PageImage& page, const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".pnm" || ext == ".ppm") {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) throw std::runtime_error(path.string() + ": cannot be written");
    std::fprintf(file.get(), "P6\n%u %u\n255\n", page.width, page.height);
    if (std::fwrite(page.rgb.data(), 1, page.rgb.size(), file.get()) != page.rgb.size()) {
      throw std::runtime_error(path.string() + ": short write");
    }
    return;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = page.width;
  image.height = page.height;
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path.c_str(), 0, page.rgb.data(), 0, nullptr)) {
    throw std::runtime_error(path.string() + ": " + image.message);
  }
}

std::vector<PageSpec> ToneTable(std::uint32_t step) {
  std::vector<PageSpec> specs;
  for (std::uint32_t level = 0; level <= 255; level += std::max(step, 1u)) {
    specs.push_back({PageKind::kFlat, kLetterSheet, static_cast<std::uint8_t>(level)});
  }
  specs.push_back({PageKind::kFlat, kLetterSheet, 255});
  specs.push_back({PageKind::kGradient, kLetterSheet});
  specs.push_back({PageKind::kNoise, kLetterSheet, 0, 7});
  specs.push_back({PageKind::kPhoto, kLetterSheet, 0, 3});
  specs.push_back({PageKind::kHalfBlack, kLetterSheet});
  specs.push_back({PageKind::kDarkFoot, kLetterSheet, 40});
  specs.push_back({PageKind::kPhoto, kCardSheet, 0, 5});
  specs.push_back({PageKind::kGradient, kA4Sheet});
  specs.push_back({PageKind::kNoise, kLegalSheet, 0, 11});
  return specs;
}

}  // namespace emulator::testing

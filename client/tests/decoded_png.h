// A PNG file read back as 8-bit samples (R,G,B or gray), for comparing
// written pages pixel for pixel; empty when the file does not read.
#pragma once

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace mainjob::testing {

inline std::vector<std::uint8_t> DecodedPng(const std::filesystem::path& path, bool colour) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  return pixels;
}

}  // namespace mainjob::testing

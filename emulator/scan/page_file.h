// Page image files (PNM, PNG) read a row at a time as the sensor passes them.
// A sheet in the tray holds its file, never its pixels: only the row in hand
// is decoded, so page memory does not grow with the tray or the image size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "emulator/scan/page_source.h"

namespace emulator {

// Largest page accepted: 200 in at 1200 dpi one way, a sane area overall.
inline constexpr std::uint32_t kMaxPageSide = 240000;
inline constexpr std::uint64_t kMaxPagePixels = 400ull * 1000 * 1000;
// Interlaced PNGs cannot be read a row at a time; they are decoded whole
// while their sheet is scanned, so they are held to this decoded size.
inline constexpr std::uint64_t kMaxInterlacedBytes = 128ull << 20;

enum class PageFormat : std::uint8_t { kPnm, kPng };

struct PageFileInfo {
  PageFormat format = PageFormat::kPnm;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t dpi = 300;
  bool interlaced = false;
  // PNM: bytes per sample set (1 gray, 3 colour) and where the raster starts.
  std::uint32_t channels = 3;
  std::uint64_t raster_offset = 0;
};

struct PnmHeader {
  std::uint32_t width = 0, height = 0, channels = 0;
  std::uint64_t raster_offset = 0;
};

// Parses the header of a binary PGM/PPM (P5, P6, maxval 255) from the first
// bytes of its file. Throws std::runtime_error saying what is wrong.
PnmHeader parse_pnm_header(std::span<const std::uint8_t> head);

// Reads and checks a page image file whole, a row at a time (damaged data
// is found here, not in the middle of a scan). Throws std::runtime_error
// saying what is wrong with it.
// `max_pixels` lowers the area accepted (the fuzz target keeps its inputs small).
PageFileInfo check_page_file(const std::filesystem::path& path, std::uint64_t max_pixels = kMaxPagePixels);

// One face from a checked page file. Rows are decoded on demand in reading
// order (a row before the last one read starts the file over); a file that
// fails after its check gives paper white. Not for use from two threads.
class FilePage final : public PageSource {
 public:
  FilePage(std::filesystem::path path, const PageFileInfo& info);
  ~FilePage() override;
  std::uint32_t width() const override { return info_.width; }
  std::uint32_t height() const override { return info_.height; }
  std::uint32_t dpi() const override { return info_.dpi; }
  void row(std::uint32_t y, std::span<std::uint8_t> rgb) const override;

  class Reader;

 private:
  std::filesystem::path path_;
  PageFileInfo info_;
  mutable std::unique_ptr<Reader> reader_;
  mutable bool failed_ = false;
};

}  // namespace emulator

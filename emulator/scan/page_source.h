// One face of a sheet as the scanner's sensor sees it: rows of RGB pixels at
// a stated resolution, from a page image or drawn by the synthetic generator.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace emulator {

inline constexpr std::uint8_t kPaperWhite = 250;

class PageSource {
 public:
  virtual ~PageSource() = default;
  virtual std::uint32_t width() const = 0;   // pixels
  virtual std::uint32_t height() const = 0;  // pixels
  virtual std::uint32_t dpi() const = 0;
  // Fills `rgb` (3 × width bytes) with row `y` < height().
  virtual void row(std::uint32_t y, std::span<std::uint8_t> rgb) const = 0;
};

// A page image held in memory, 8-bit RGB.
class ImagePage final : public PageSource {
 public:
  ImagePage(std::uint32_t width, std::uint32_t height, std::uint32_t dpi, std::vector<std::uint8_t> rgb);
  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  std::uint32_t dpi() const override { return dpi_; }
  void row(std::uint32_t y, std::span<std::uint8_t> rgb) const override;

 private:
  std::uint32_t width_, height_, dpi_;
  std::vector<std::uint8_t> rgb_;
};

// Blank paper of a given size: the back of a sheet that has no rear image.
class BlankPage final : public PageSource {
 public:
  BlankPage(std::uint32_t width, std::uint32_t height, std::uint32_t dpi) : width_(width), height_(height), dpi_(dpi) {}
  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  std::uint32_t dpi() const override { return dpi_; }
  void row(std::uint32_t y, std::span<std::uint8_t> rgb) const override;

 private:
  std::uint32_t width_, height_, dpi_;
};

// The resolution a page image's name states ("p1@200dpi.png"), 300 when it
// states none. A stated one outside 50-1200 dpi throws std::runtime_error.
std::uint32_t stated_dpi(const std::filesystem::path& path);

}  // namespace emulator

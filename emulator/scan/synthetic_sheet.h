// The deterministic synthetic test sheet: every mark at a fixed place, so a
// test can find it again after the host's cuts, scaling and mirroring.
#pragma once

#include <array>
#include <cstdint>

#include "emulator/scan/page_source.h"

namespace emulator {

enum class Side : std::uint8_t { kFront = 0, kRear = 1 };

// Letter size at 300 dpi.
inline constexpr std::uint32_t kLetterWidth = 2550;
inline constexpr std::uint32_t kLetterHeight = 3300;

// Layout, in pixels at 300 dpi from the face's top-left as a person sees it:
//   frame     4 px black along every edge
//   crosses   black, arms 40 px, 4 px thick, centred 150 px in from each corner
//             and at the centre
//   ramp      rows 300-399, columns 300..W-301: gray rising left to right
//   bars      rows 450-549: red, green, blue, cyan, magenta, yellow, equal widths
//   number    rows 650-729: sheet number in 8 bits, most significant first, a
//             40 px block every 50 px from column 300; black = 1, light = 0
//   side      rows 650-729: one block at column 800 for the front, two for the rear
//   orient    an "L" (200 × 60 and 60 × 200) at column 300, row 800: only right
//             when the face is upright and unmirrored
class SyntheticSheet final : public PageSource {
 public:
  SyntheticSheet(std::uint32_t sheet_number, Side side, std::uint32_t width = kLetterWidth,
                 std::uint32_t height = kLetterHeight);
  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  std::uint32_t dpi() const override { return 300; }
  void row(std::uint32_t y, std::span<std::uint8_t> rgb) const override;

  // One pixel, for tests that check marks.
  std::array<std::uint8_t, 3> pixel(std::uint32_t x, std::uint32_t y) const;

 private:
  std::uint32_t sheet_number_;
  Side side_;
  std::uint32_t width_, height_;
};

}  // namespace emulator

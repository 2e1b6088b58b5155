// The synthetic sheet's rows, drawn as spans, equal its pixels one by one,
// for both sides, several sheet numbers and sizes where marks meet.
#include <gtest/gtest.h>

#include <vector>

#include "emulator/scan/synthetic_sheet.h"

namespace emulator {
namespace {

TEST(SyntheticRows, EveryRowEqualsItsPixels) {
  struct Size {
    std::uint32_t width, height, row_step;
  };
  // 1000 x 1000 puts the centre cross into the bars; letter is the usual
  // sheet (every third row); odd sizes move every mark off round numbers.
  for (const Size size : {Size{1000, 1000, 1}, Size{1237, 1501, 1}, Size{kLetterWidth, kLetterHeight, 3}}) {
    for (const Side side : {Side::kFront, Side::kRear}) {
      for (const std::uint32_t number : {0u, 1u, 0xA5u, 255u}) {
        const SyntheticSheet sheet(number, side, size.width, size.height);
        std::vector<std::uint8_t> row(std::size_t{size.width} * 3);
        for (std::uint32_t y = 0; y < size.height; y += size.row_step) {
          sheet.row(y, row);
          for (std::uint32_t x = 0; x < size.width; ++x) {
            const auto p = sheet.pixel(x, y);
            ASSERT_TRUE(row[3 * x] == p[0] && row[3 * x + 1] == p[1] && row[3 * x + 2] == p[2])
                << size.width << "x" << size.height << " sheet " << number << " side " << int(side) << " at " << x
                << "," << y;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace emulator

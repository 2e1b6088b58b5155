// The end-of-page filler by scan mode and depth.
#include "oemdriver/reader/page_filler.h"

#include <gtest/gtest.h>

#include <vector>

namespace oem {
namespace {

// Runs the filler over the rest of a caller's buffer and checks each byte. Every buffer starts as
// 0xEE, which no padding component equals, so bytes the filler leaves alone show up.
TEST(PageFiller, PatternsByModeAndDepth) {
  struct Case {
    std::uint8_t mode;
    std::uint8_t bits;
    std::size_t rest;
    std::vector<std::uint8_t> expected;
  };
  const PaddingColour c{10, 20, 30};
  // A 16-bit gray sample is the component followed by a zero byte, so 5 bytes take two samples and
  // leave one.
  const Case cases[] = {
      {2, 16, 5, {10, 0, 10, 0, 0xEE}},
      {4, 24, 7, {10, 20, 30, 10, 20, 30, 0xEE}},  // the partial pixel stays
      {3, 24, 3, {10, 20, 30}},
      {4, 48, 7, {10, 0, 20, 0, 30, 0, 0xEE}},
      {6, 24, 8, {10, 10, 10, 10, 20, 30, 0xEE, 0xEE}},
      {2, 8, 3, {10, 10, 10}},
      {0, 1, 2, {10, 10}},
      {11, 8, 2, {10, 10}},
  };
  for (const Case& c2 : cases) {
    std::vector<std::uint8_t> buffer(c2.rest, 0xEE);
    FillEndOfPage(buffer, c2.mode, c2.bits, c);
    EXPECT_EQ(buffer, c2.expected) << "mode " << int(c2.mode) << " bits " << int(c2.bits);
  }
}

}  // namespace
}  // namespace oem

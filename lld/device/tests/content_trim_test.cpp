// The trailing-background search and background levels as pure functions
// over small synthetic chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "lld/device/content_trim.h"

namespace lld {
namespace {

// Lines of `bytesPerLine` bytes, each filled with its value.
std::vector<std::uint8_t> Lines(std::initializer_list<std::uint8_t> values, std::size_t bytesPerLine) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t v : values) out.insert(out.end(), bytesPerLine, v);
  return out;
}

TEST(LastContentLine, Table) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    std::size_t bytes;  // 0: all of data
    std::uint32_t bytesPerLine;
    std::uint8_t bits;
    std::uint32_t first, lines, previous;
    int threshold;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"8 bit, content then background", Lines({200, 200, 90, 90}, 4), 0, 4, 8, 10, 4, 7, 95, 12},
      {"8 bit, all background keeps previous", Lines({90, 95, 60}, 4), 0, 4, 8, 10, 3, 7, 95, 7},
      {"8 bit, last line content", Lines({90, 96}, 4), 0, 4, 8, 0, 2, 0, 95, 2},
      {"1 bit, all 0xFF is a dark plate", Lines({0x0F, 0xFF, 0xFF}, 2), 0, 2, 1, 5, 3, 0, 0, 6},
      {"1 bit, all 0x00 is a light backing", Lines({0xF0, 0x00, 0x00}, 2), 0, 2, 1, 5, 3, 0, 0, 6},
      {"1 bit, a white pixel on black is content", {0xFF, 0x7F}, 0, 2, 1, 0, 1, 0, 0, 1},
      {"1 bit, a black pixel on white is content", {0x00, 0x01}, 0, 2, 1, 0, 1, 0, 0, 1},
      {"1 bit, white and black lines alike", Lines({0x00, 0xFF, 0x00}, 2), 0, 2, 1, 0, 3, 4, 0, 4},
      {"24 bit, mean of (R+G+B)/3", {10, 10, 10, 200, 200, 200, 90, 90, 90, 90, 90, 90}, 0, 6, 24, 0, 2, 0, 95, 1},
      {"24 bit, narrower than a pixel is background", {200, 200}, 0, 2, 24, 0, 1, 3, 95, 3},
      // More lines claimed than the bytes hold: only the whole lines are read.
      {"count beyond the bytes", Lines({200, 200}, 4), 0, 4, 8, 0, 50, 0, 95, 2},
      {"partial last line ignored", Lines({200, 90, 200}, 4), 10, 4, 8, 0, 3, 0, 95, 1},
      {"no whole line", Lines({200}, 4), 3, 4, 8, 0, 1, 9, 95, 9},
      {"zero bytes per line", Lines({200}, 4), 0, 0, 8, 0, 1, 9, 95, 9},
      {"threshold above a byte", Lines({255}, 4), 0, 4, 8, 0, 1, 0, 260, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t bytes = c.bytes == 0 ? c.data.size() : c.bytes;
    EXPECT_EQ(LastContentLine(c.data.data(), bytes, c.bytesPerLine, c.bits, c.first, c.lines, c.previous, c.threshold),
              c.expected);
  }
  EXPECT_EQ(LastContentLine(nullptr, 8, 4, 8, 0, 2, 4, 95), 4u);
}

// One-bit lines whose pixel count is not a whole number of bytes: the
// padding bits after the last pixel neither make nor break the backing.
TEST(LastContentLine, OneBitPaddingDoesNotCount) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> line;
    std::uint32_t pixels;
    bool background;
  };
  const std::vector<Case> cases = {
      {"white, padding set", {0x00, 0x3F}, 10, true},
      {"black, padding clear", {0xFF, 0xC0}, 10, true},
      {"white, last pixel black", {0x00, 0x40}, 10, false},
      {"black, last pixel white", {0xFF, 0x80}, 10, false},
      {"whole bytes, no padding", {0x00, 0x00}, 16, true},
      {"no pixel count: every bit", {0x00, 0x3F}, 0, false},
      {"fewer pixels than a byte", {0x1F, 0x00}, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LastContentLine(c.line.data(), c.line.size(), 2, 1, 0, 1, 0, 0, c.pixels), c.background ? 0u : 1u);
  }
}

TEST(MeanLevel, Table) {
  const std::vector<std::uint8_t> grey = {10, 20, 30, 41};
  EXPECT_EQ(MeanLevel(grey.data(), grey.size(), 8), 25);
  const std::vector<std::uint8_t> colour = {0, 0, 3, 255, 255, 255, 1};  // the partial pixel is not counted
  EXPECT_EQ(MeanLevel(colour.data(), colour.size(), 24), 128);
  EXPECT_EQ(MeanLevel(colour.data(), 2, 24), 0);
  EXPECT_EQ(MeanLevel(grey.data(), 0, 8), 0);
  EXPECT_EQ(MeanLevel(nullptr, 4, 8), 0);
}

// Colour lines of every length around the eight pixels taken at a time, and
// every pixel sum from 0 to 765, give the mean a pixel at a time gives.
TEST(MeanLevel, ColourLinesOfEveryLengthMatchThePixelByPixelMean) {
  std::vector<std::uint8_t> bytes;
  for (unsigned level = 0; level <= 765; ++level) {
    const unsigned r = std::min(level, 255u), g = std::min(level - r, 255u);
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                               static_cast<std::uint8_t>(level - r - g)});
  }
  std::uint32_t seed = 12345;
  for (int i = 0; i < 3 * 300; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes.push_back(static_cast<std::uint8_t>(seed >> 16));
  }
  auto pixel_by_pixel = [&](std::size_t from, std::size_t count) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* p = bytes.data() + from + i * 3;
      sum += (unsigned{p[0]} + p[1] + p[2]) / 3;
    }
    return count == 0 ? 0 : static_cast<int>(sum / count);
  };
  for (std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{766 * 3}}) {
    for (std::size_t count = 0; from + count * 3 + 2 <= bytes.size(); count += count < 40 ? 1 : 97) {
      SCOPED_TRACE(testing::Message() << "from " << from << ", " << count << " pixels");
      EXPECT_EQ(MeanLevel(bytes.data() + from, count * 3 + count % 3, 24), pixel_by_pixel(from, count));
    }
  }
}

}  // namespace
}  // namespace lld

// The back side's line-art padding moved from the line's start to its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lld/device/line_padding.h"

namespace lld {
namespace {

// Lines written as '1'/'0' pixels, packed most significant bit first; a
// space starts the next line.
std::vector<std::uint8_t> Pack(const std::string& text, std::uint32_t bytesPerLine) {
  std::vector<std::uint8_t> out;
  std::size_t start = 0;
  // The last line has no space after it: find gives npos, min turns that into the text's size, and
  // start ends one past it. For "10110001 01110000" start goes 0, 9, 18 and the loop stops.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    std::vector<std::uint8_t> line(bytesPerLine, 0);
    for (std::size_t x = 0; x < end - start; ++x) {
      // Pixel 9 lands in byte 1 with mask 0x40. A line's text must not exceed bytesPerLine * 8
      // characters, as the index isn't checked.
      if (text[start + x] == '1') line[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    }
    out.insert(out.end(), line.begin(), line.end());
    start = end + 1;
  }
  return out;
}

TEST(MovePaddingToLineEnd, Table) {
  struct Case {
    const char* name;
    std::uint32_t bytesPerLine, pixels, padding;
    std::string in, want;
  } const cases[] = {
      {"two padding pixels of a 16-pixel line", 2, 16, 2, "1100101100001110", "0010110000111011"},
      {"lines one after another", 1, 8, 3, "10110001 01110000", "10001101 10000011"},
      {"padding across a byte", 2, 16, 10, "1111111111000001", "0000011111111111"},
      {"no padding leaves the line", 1, 8, 0, "10010011", "10010011"},
      {"bits past the line's pixels stay", 2, 12, 2, "1100000000011111", "0000000001111111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> data = Pack(c.in, c.bytesPerLine);
    // The padding bits are moved, not cleared or filled: with padding 3, 10110001 splits into 101
    // and 10001 and becomes 10001101.
    MovePaddingToLineEnd(data.data(), data.size(), c.bytesPerLine, c.pixels, c.padding);
    EXPECT_EQ(data, Pack(c.want, c.bytesPerLine));
  }
}

TEST(MovePaddingToLineEnd, OnlyWholeLinesAreTouched) {
  // Two bytes make a line, so the third byte is an unfinished one and keeps its 0xC0.
  std::vector<std::uint8_t> data = {0xC0, 0x00, 0xC0};
  MovePaddingToLineEnd(data.data(), data.size(), 2, 16, 2);
  EXPECT_EQ(data, (std::vector<std::uint8_t>{0x00, 0x03, 0xC0}));
}

}  // namespace
}  // namespace lld
